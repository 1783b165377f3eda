#include "classlib/ini_class.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace cl {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
using GText = std::unique_ptr<char, GFree>;

constexpr GKeyFileFlags kKeepEverything =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

bool valid_utf8(std::string_view s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

bool has_control_character(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// GKeyFile asserts (and does nothing) on names it cannot write, and it would write
// a key beginning with '#' as a comment, losing it. We refuse such names up front
// with a reason the caller can show.
std::string section_problem(std::string_view section) {
  if (section.empty()) return "the section name is empty";
  if (!valid_utf8(section)) return "the section name is not UTF-8";
  if (has_control_character(section)) return "the section name holds a control character";
  if (section.find_first_of("[]") != std::string_view::npos)
    return "the section name holds a bracket";
  return {};
}

std::string key_problem(std::string_view key) {
  if (key.empty()) return "the key is empty";
  if (!valid_utf8(key)) return "the key is not UTF-8";
  if (has_control_character(key)) return "the key holds a control character";
  if (key.find_first_of("=[]") != std::string_view::npos) return "the key holds '=' or a bracket";
  if (key.front() == '#') return "the key begins with '#', which marks a comment";
  if (key.front() == ' ' || key.back() == ' ') return "the key begins or ends with a space";
  return {};
}

std::string value_problem(std::string_view value) {
  if (!valid_utf8(value)) return "the value is not UTF-8";
  if (value.find('\0') != std::string_view::npos) return "the value holds a NUL byte";
  return {};
}

// The first line (from 1) at which the parser gives up. Parsing goes line by line
// and stops at the first fault, so a prefix of the file fails exactly when it
// reaches that line: a binary search over prefixes finds it.
std::size_t first_bad_line(const std::string& data) {
  std::vector<std::size_t> line_ends;  // offset just past each line
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] == '\n') line_ends.push_back(i + 1);
  if (line_ends.empty() || line_ends.back() != data.size()) line_ends.push_back(data.size());

  const auto prefix_fails = [&](std::size_t lines) {
    KeyFile file(g_key_file_new());
    return !g_key_file_load_from_data(file.get(), data.data(), line_ends[lines - 1],
                                      G_KEY_FILE_NONE, nullptr);
  };
  std::size_t lo = 1, hi = line_ends.size();
  if (!prefix_fails(hi)) return 0;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (prefix_fails(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// GLib reads a line only up to a NUL byte and keeps whatever came before it, so a
// value such as "1\r" followed by a NUL reads back as "1" once the file is rewritten:
// a file with a NUL in it is not text and is refused like any other invalid file.
// Returns the line (from 1) of the first NUL, or 0 when there is none.
std::size_t line_of_nul(std::string_view data) {
  const std::size_t at = data.find('\0');
  if (at == std::string_view::npos) return 0;
  return 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + at, '\n'));
}

// The file's lines, each ended by one '\n' with no CR before it. GLib drops one CR
// before a newline and keeps any other as part of the value, but writes a value
// back followed by a bare newline: "A=1\r\r\n" reads "1\r" and, once rewritten,
// "1". CRs at a line's end (and a last line without its newline) are taken as the
// line's ending here, so every value reads the same before and after a rewrite.
std::string ended_lines(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 1);
  const auto end_line = [&out] {
    while (!out.empty() && out.back() == '\r') out.pop_back();
    out += '\n';
  };
  for (const char c : data) {
    if (c == '\n') {
      end_line();
    } else {
      out += c;
    }
  }
  if (!data.empty() && data.back() != '\n') end_line();
  return out;
}

enum class Load { Loaded, Missing, Failed };

// Settings files are small; anything larger is not one, and reading it whole could
// exhaust memory (a link to /dev/zero never ends).
constexpr std::size_t kMostSettingsBytes = 1 << 20;

// Reads the whole file into `data`. Only a regular file is read: opening without
// blocking and checking what was opened means a FIFO or a device is refused rather
// than waited on.
Load read_whole(const std::string& name, std::string& data, std::string& why) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Load::Missing;
    why = "cannot read " + name + ": " + g_strerror(errno);
    return Load::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "cannot read " + name + ": not a regular file";
    return Load::Failed;
  }
  data.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + name + ": " + g_strerror(errno);
      ::close(fd);
      return Load::Failed;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMostSettingsBytes) {
      ::close(fd);
      why = "cannot read " + name + ": larger than a settings file may be (" +
            std::to_string(kMostSettingsBytes / 1024) + " KiB)";
      return Load::Failed;
    }
  }
  ::close(fd);
  // Editors on some systems start UTF-8 files with a byte-order mark; it is no part
  // of the settings.
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
  return Load::Loaded;
}

// Reads the whole file into `file`. Missing is not a failure: a settings file that
// was never written reads as empty.
Load load(const std::string& name, GKeyFile* file, GKeyFileFlags flags, std::string& why) {
  std::string data;
  if (const Load read = read_whole(name, data, why); read != Load::Loaded) return read;
  GError* raw_error = nullptr;
  if (const std::size_t line = line_of_nul(data); line != 0) {
    why = name + " is not a valid settings file (line " + std::to_string(line) +
          "): it holds a NUL byte";
    return Load::Failed;
  }
  const std::string text = ended_lines(data);
  if (!g_key_file_load_from_data(file, text.data(), text.size(), flags, &raw_error)) {
    Error error(raw_error);
    why = name + " is not a valid settings file";
    const std::size_t line = first_bad_line(text);
    if (line != 0) why += " (line " + std::to_string(line) + ")";
    why += ": ";
    why += error->message;
    return Load::Failed;
  }
  return Load::Loaded;
}

// Where the bytes must go: through a symbolic link to the file it names, since the
// atomic write replaces whatever sits at the path it is given.
std::string write_target(const std::string& name) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(name, ec);
  return ec ? name : resolved.string();
}

}  // namespace

void INIClass::Init(const std::string& file_name, int32_t flags1, int32_t flags2) {
  std::lock_guard lock(mutex_);
  flags1_ = flags1;
  flags2_ = flags2;
  last_error_.clear();
  if (file_name.empty()) {
    file_.clear();
    return;
  }
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(file_name, ec);
  file_ = ec ? file_name : absolute.lexically_normal().string();
}

void INIClass::Kill() {
  std::lock_guard lock(mutex_);
  file_.clear();
  last_error_.clear();
}

std::string INIClass::Fetch(const std::string& section, const std::string& key,
                            const std::string& fallback) const {
  return TryFetch(section, key).value_or(fallback);
}

std::optional<std::string> INIClass::TryFetch(const std::string& section,
                                              const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (file_.empty()) return std::nullopt;
  KeyFile file(g_key_file_new());
  std::string why;
  switch (load(file_, file.get(), G_KEY_FILE_NONE, why)) {
    case Load::Missing:
      return std::nullopt;
    case Load::Failed:
      last_error_ = why;
      return std::nullopt;
    case Load::Loaded:
      break;
  }
  GError* raw_error = nullptr;
  gchar* value = g_key_file_get_string(file.get(), section.c_str(), key.c_str(), &raw_error);
  if (value == nullptr) {
    Error error(raw_error);
    // A missing key is an ordinary answer; a value that cannot be read is a fault.
    const bool absent = error && error->domain == G_KEY_FILE_ERROR &&
                        (error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND ||
                         error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND);
    if (!absent && error) last_error_ = file_ + ": " + error->message;
    return std::nullopt;
  }
  GText owned(value);
  return std::string(value);
}

bool INIClass::Update(const std::string& section, const std::string& key,
                      const std::string& value) {
  std::lock_guard lock(mutex_);
  if (file_.empty()) {
    last_error_ = "no settings file is named";
    return false;
  }
  for (const std::string& problem :
       {section_problem(section), key_problem(key), value_problem(value)}) {
    if (!problem.empty()) {
      last_error_ = "cannot write [" + section + "] " + key + " to " + file_ + ": " + problem;
      return false;
    }
  }

  KeyFile file(g_key_file_new());
  std::string why;
  if (load(file_, file.get(), kKeepEverything, why) == Load::Failed) {
    last_error_ = why + "; it was left unchanged";
    return false;
  }
  g_key_file_set_string(file.get(), section.c_str(), key.c_str(), value.c_str());

  gsize length = 0;
  GText data(g_key_file_to_data(file.get(), &length, nullptr));
  const std::string target = write_target(file_);
  // A settings file may hold what its owner keeps private; a rewrite keeps its mode.
  int mode = 0666;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = static_cast<int>(st.st_mode & 07777);

  GError* raw_error = nullptr;
  if (!g_file_set_contents_full(target.c_str(), data.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, mode, &raw_error)) {
    Error error(raw_error);
    last_error_ = "cannot write " + file_ + ": " + error->message;
    return false;
  }
  last_error_.clear();
  return true;
}

std::string INIClass::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace cl
