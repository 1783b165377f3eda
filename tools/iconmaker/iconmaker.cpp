// ordav-iconmaker: turns a drawing written as text into a Windows icon (.ico) or
// cursor (.cur) file.
//
// The drawing is a grid of characters, one per pixel, with a palette that says what
// each character paints. Icons are written at the drawn size and at twice that size
// (each pixel doubled), so that a toolkit can pick a sharp one; a cursor is written
// at the drawn size only, with the hot spot from its "hotspot" line.
//
//   # a comment
//   colour . none            a character that paints nothing (transparent)
//   colour k 000000          a character and its colour as RRGGBB
//   hotspot 8 0              cursors only: the pixel that points
//   pixels                   the rows follow, all of one width
//   ..kk..
//
// Usage: ordav-iconmaker DRAWING OUTPUT    (OUTPUT ending in .ico or .cur)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Pixel {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Drawing {
  std::vector<std::vector<Pixel>> rows;
  int hot_x = 0, hot_y = 0;
  int width() const { return rows.empty() ? 0 : static_cast<int>(rows.front().size()); }
  int height() const { return static_cast<int>(rows.size()); }
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  std::cerr << "ordav-iconmaker: " << where << ": " << what << "\n";
  std::exit(1);  // NOLINT(concurrency-mt-unsafe): a one-thread build tool
}

std::optional<Pixel> parse_colour(const std::string& text) {
  if (text == "none") return Pixel{};
  if (text.size() != 6) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return Pixel{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value), 255};
}

Drawing read_drawing(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path, "cannot be read");
  std::map<char, Pixel> palette;
  Drawing d;
  bool in_pixels = false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_pixels) {
      if (line.empty()) continue;
      std::vector<Pixel> row;
      for (char c : line) {
        auto it = palette.find(c);
        if (it == palette.end()) fail(where, std::string("character '") + c + "' has no colour");
        row.push_back(it->second);
      }
      if (!d.rows.empty() && row.size() != d.rows.front().size())
        fail(where, "row is " + std::to_string(row.size()) + " wide, the first row " +
                        std::to_string(d.rows.front().size()));
      d.rows.push_back(std::move(row));
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "colour") {
      std::string symbol, value;
      words >> symbol >> value;
      const auto colour = parse_colour(value);
      if (symbol.size() != 1 || !colour) fail(where, "expected: colour CHARACTER RRGGBB|none");
      palette[symbol[0]] = *colour;
    } else if (word == "hotspot") {
      if (!(words >> d.hot_x >> d.hot_y)) fail(where, "expected: hotspot X Y");
    } else if (word == "pixels") {
      in_pixels = true;
    } else {
      fail(where, "unknown line '" + word + "'");
    }
  }
  if (d.rows.empty()) fail(path, "has no pixels");
  if (d.width() > 256 || d.height() > 256) fail(path, "is larger than 256 pixels");
  if (d.hot_x < 0 || d.hot_x >= d.width() || d.hot_y < 0 || d.hot_y >= d.height())
    fail(path, "hot spot lies outside the drawing");
  return d;
}

Drawing doubled(const Drawing& d) {
  Drawing out;
  out.hot_x = d.hot_x * 2;
  out.hot_y = d.hot_y * 2;
  for (const auto& row : d.rows) {
    std::vector<Pixel> wide;
    for (const Pixel& p : row) {
      wide.push_back(p);
      wide.push_back(p);
    }
    out.rows.push_back(wide);
    out.rows.push_back(wide);
  }
  return out;
}

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One image of the file: a 32-bit DIB (rows bottom up, colour then alpha) followed by
// the 1-bit mask that older readers use for transparency.
std::string image_data(const Drawing& d) {
  const int w = d.width(), h = d.height();
  const int mask_stride = ((w + 31) / 32) * 4;
  std::string out;
  put32(out, 40);
  put32(out, static_cast<uint32_t>(w));
  put32(out, static_cast<uint32_t>(h * 2));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<uint32_t>(w * h * 4 + mask_stride * h));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    for (const Pixel& p : d.rows[static_cast<std::size_t>(y)]) {
      out.push_back(static_cast<char>(p.b));
      out.push_back(static_cast<char>(p.g));
      out.push_back(static_cast<char>(p.r));
      out.push_back(static_cast<char>(p.a));
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    std::string row(static_cast<std::size_t>(mask_stride), '\0');
    for (int x = 0; x < w; ++x) {
      if (d.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)].a == 0)
        row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

std::string icon_file(const std::vector<Drawing>& images, bool cursor) {
  std::string out;
  put16(out, 0);
  put16(out, cursor ? 2 : 1);
  put16(out, static_cast<unsigned>(images.size()));
  std::vector<std::string> data;
  data.reserve(images.size());
  for (const Drawing& d : images) data.push_back(image_data(d));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Drawing& d = images[i];
    out.push_back(static_cast<char>(d.width() == 256 ? 0 : d.width()));
    out.push_back(static_cast<char>(d.height() == 256 ? 0 : d.height()));
    out.push_back(0);
    out.push_back(0);
    // A cursor keeps its hot spot where an icon keeps planes and bit count.
    put16(out, cursor ? static_cast<unsigned>(d.hot_x) : 1);
    put16(out, cursor ? static_cast<unsigned>(d.hot_y) : 32);
    put32(out, static_cast<uint32_t>(data[i].size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(data[i].size());
  }
  for (const std::string& d : data) out += d;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ordav-iconmaker DRAWING OUTPUT.ico|OUTPUT.cur\n";
    return 2;
  }
  const std::string output = argv[2];
  const bool cursor = output.size() > 4 && output.substr(output.size() - 4) == ".cur";
  const bool icon = output.size() > 4 && output.substr(output.size() - 4) == ".ico";
  if (!cursor && !icon) fail(output, "the output must end in .ico or .cur");
  const Drawing d = read_drawing(argv[1]);
  std::vector<Drawing> images{d};
  if (icon && d.width() * 2 <= 256 && d.height() * 2 <= 256) images.push_back(doubled(d));
  const std::string bytes = icon_file(images, cursor);
  const std::string temporary = output + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail(temporary, "cannot be written");
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) fail(output, "cannot be written");
  return 0;
}
