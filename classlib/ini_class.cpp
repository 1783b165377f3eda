#include "classlib/ini_class.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "classlib/glib_text.h"

namespace cl {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using Error = std::unique_ptr<GError, ErrorFree>;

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

// Reads what `fd` holds from its start into `data`, refusing more than a settings
// file may hold. The descriptor stays open.
Load read_descriptor(int fd, const std::string& name, std::string& data, std::string& why) {
  data.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + name + ": " + g_strerror(errno);
      return Load::Failed;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMostSettingsBytes) {
      why = "cannot read " + name + ": larger than a settings file may be (" +
            std::to_string(kMostSettingsBytes / 1024) + " KiB)";
      return Load::Failed;
    }
  }
  return Load::Loaded;
}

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
  const Load read = read_descriptor(fd, name, data, why);
  ::close(fd);
  return read;
}

// Parses the text of a settings file into `file`.
Load parse(const std::string& name, std::string data, GKeyFile* file, GKeyFileFlags flags,
           std::string& why) {
  // Editors on some systems start UTF-8 files with a byte-order mark; it is no part
  // of the settings.
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
  if (const std::size_t line = line_of_nul(data); line != 0) {
    why = name + " is not a valid settings file (line " + std::to_string(line) +
          "): it holds a NUL byte";
    return Load::Failed;
  }
  const std::string text = ended_lines(data);
  GError* raw_error = nullptr;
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

// Reads the whole file into `file`. Missing is not a failure: a settings file that
// was never written reads as empty.
Load load(const std::string& name, GKeyFile* file, GKeyFileFlags flags, std::string& why) {
  std::string data;
  if (const Load read = read_whole(name, data, why); read != Load::Loaded) return read;
  return parse(name, std::move(data), file, flags, why);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Where the bytes must go: through every symbolic link to the file it names, which
// need not exist yet (a dangling link is written through, creating its target). The
// rewrite replaces whatever sits at the path it is given, so it must be the file.
bool write_target(const std::string& name, std::string& target, std::string& why) {
  namespace fs = std::filesystem;
  fs::path path = name;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
      target = path.lexically_normal().string();
      return true;
    }
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) {
      why = "cannot follow the link " + path.string() + ": " + ec.message();
      return false;
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  why = "too many links on the way to " + name;
  return false;
}

// An open descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool lock(int fd, const std::string& name, std::string& why) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      why = "cannot lock " + name + ": " + errno_text(errno);
      return false;
    }
  }
  return true;
}

// The settings file, opened for a whole read-modify-write under a lock that every
// Update of it takes, in this process or another. The lock is on the file's folder:
// the rewrite replaces the file, so a lock on the file itself would let go of the
// old one while others queue on the new, and a writer could lose that race for
// ever. A folder we cannot open for reading leaves the file's own lock, taken again
// whenever the file was replaced while we waited.
class LockedFile {
 public:
  bool open(const std::string& path, std::string& why) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    folder_.reset(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() >= 0 && !lock(folder_.get(), folder, why)) return false;
    const bool lock_the_file = folder_.get() < 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      created_ = false;
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      bool raced = false;
      if (fd >= 0) {
        created_ = true;
      } else if (errno == EEXIST) {
        raced = true;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        // A file we may not write is still replaced when its folder allows it.
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      }
      if (fd < 0) {
        if (raced && errno == ENOENT) continue;  // removed between the two opens
        why = "cannot write " + path + ": " + errno_text(errno);
        return false;
      }
      fd_.reset(fd);
      if (lock_the_file && !lock(fd, path, why)) return false;
      struct stat here {};
      struct stat there {};
      if (::fstat(fd, &here) != 0) {
        why = "cannot read " + path + ": " + errno_text(errno);
        return false;
      }
      if (::stat(path.c_str(), &there) == 0 && here.st_dev == there.st_dev &&
          here.st_ino == there.st_ino) {
        if (!S_ISREG(here.st_mode)) {
          why = "cannot write " + path + ": it is not a regular file";
          return false;
        }
        status_ = here;
        return true;
      }
      // Replaced while we waited: try again on the file that is there now.
    }
    why = "cannot write " + path + ": it keeps being replaced";
    return false;
  }

  int fd() const { return fd_.get(); }
  const struct stat& status() const { return status_; }
  bool created() const { return created_; }

 private:
  Descriptor folder_;
  Descriptor fd_;
  struct stat status_ {};
  bool created_ = false;
};

// Replaces the locked file's contents with `data`: a new file beside it, given the
// old one's mode and owner, renamed over it, so a reader sees the old file or the new
// one and never half of one. When the owner cannot be kept (only root may give a file
// away), the file is rewritten in place instead, keeping its owner, mode and links.
bool replace_contents(const std::string& path, LockedFile& locked, std::string_view data,
                      std::string& why) {
  const struct stat& st = locked.status();
  const std::filesystem::path target(path);
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  Descriptor out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    why = "cannot write " + path + ": " + errno_text(errno);
    return false;
  }
  const auto fail = [&](const std::string& what, int error) {
    ::unlink(temp.c_str());
    why = "cannot write " + path + ": " + what + errno_text(error);
    return false;
  };
  const bool same_owner = st.st_uid == ::geteuid() && st.st_gid == ::getegid();
  if (!same_owner && ::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
    ::unlink(temp.c_str());
    if (::ftruncate(locked.fd(), 0) != 0 || !write_all(locked.fd(), data) ||
        ::fsync(locked.fd()) != 0) {
      why = "cannot write " + path + " in place: " + errno_text(errno);
      return false;
    }
    return true;
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail("", errno);
  if (!write_all(out.get(), data) || ::fsync(out.get()) != 0) return fail("", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("", errno);
  return true;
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
      last_error_ = "cannot write [";
      last_error_.append(section).append("] ").append(key).append(" to ").append(file_);
      last_error_.append(": ").append(problem);
      return false;
    }
  }

  std::string why, target;
  if (!write_target(file_, target, why)) {
    last_error_ = why;
    return false;
  }
  // Read, change and write under the file's lock, reading what is there once the lock
  // is held: another object or process may have written since we last looked.
  LockedFile locked;
  if (!locked.open(target, why)) {
    last_error_ = why;
    return false;
  }
  // A file this call created for its lock goes again when the write fails, so a
  // failed Update leaves no empty file behind.
  const auto give_up = [&](std::string reason) {
    if (locked.created()) ::unlink(target.c_str());
    last_error_ = std::move(reason);
    return false;
  };
  std::string contents;
  KeyFile file(g_key_file_new());
  if (read_descriptor(locked.fd(), file_, contents, why) == Load::Failed ||
      parse(file_, std::move(contents), file.get(), kKeepEverything, why) == Load::Failed)
    return give_up(why + "; it was left unchanged");
  g_key_file_set_string(file.get(), section.c_str(), key.c_str(), value.c_str());

  gsize length = 0;
  GText data(g_key_file_to_data(file.get(), &length, nullptr));
  if (!replace_contents(target, locked, std::string_view(data.get(), length), why))
    return give_up(why);
  last_error_.clear();
  return true;
}

std::string INIClass::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace cl
