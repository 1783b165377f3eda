#include "runtime/fixed_text.h"

#include <cstdint>
#include <string>

namespace rt {

namespace {

// A numeric picture this runtime understands: "@n" (or "@N"), an optional '0' that
// asks for zero fill, then the width in digits.
struct NumberPicture {
  bool zero_fill = false;
  std::size_t width = 0;
};

bool parse_picture(std::string_view picture, NumberPicture& out) {
  if (picture.size() < 3 || picture[0] != '@' || (picture[1] != 'n' && picture[1] != 'N')) {
    return false;
  }
  std::size_t i = 2;
  if (picture[i] == '0') {
    out.zero_fill = true;
    ++i;
  }
  if (i == picture.size()) return false;
  std::size_t width = 0;
  for (; i < picture.size(); ++i) {
    const char c = picture[i];
    if (c < '0' || c > '9') return false;
    width = width * 10 + static_cast<std::size_t>(c - '0');
    if (width > 255) return false;  // no field of ours is wider; refuse absurd pictures
  }
  out.width = width;
  return true;
}

}  // namespace

std::string format_number(int64_t value, std::string_view picture) {
  // Magnitude through unsigned arithmetic, so the most negative value survives.
  const bool negative = value < 0;
  uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char buffer[24];
  char* first = buffer + sizeof buffer;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const std::string digits(first, buffer + sizeof buffer);

  NumberPicture pic;
  const bool understood = parse_picture(picture, pic);
  const std::size_t used = digits.size() + (negative ? 1 : 0);
  const std::size_t fill = understood && used < pic.width ? pic.width - used : 0;

  std::string out;
  out.reserve(used + fill);
  if (!pic.zero_fill) out.append(fill, ' ');
  if (negative) out.push_back('-');
  if (pic.zero_fill) out.append(fill, '0');
  out.append(digits);
  return out;
}

}  // namespace rt
