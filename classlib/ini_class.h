// A settings file in INI form, read and written through GLib's key files.
//
// Init names the file and never creates it; the file appears on the first
// successful write. A file that cannot be parsed reads as empty and is never
// overwritten by a later write, so nothing in it is lost. Each write reads the file
// afresh and writes it back under a lock that every writer of it takes, other
// processes included, so concurrent writes of different keys all survive; the file
// keeps its mode and owner, and a name that is a symbolic link (a dangling one too)
// is written through to its target.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace cl {

class INIClass {
 public:
  INIClass() = default;
  virtual ~INIClass() = default;

  // A relative name is resolved against the current directory at Init.
  void Init(const std::string& file_name, int32_t flags1 = 0, int32_t flags2 = 0);
  void Kill();
  bool initialised() const { return !file_.empty(); }
  const std::string& file_name() const { return file_; }

  // The value of key in section, or `fallback` when either is missing.
  std::string Fetch(const std::string& section, const std::string& key,
                    const std::string& fallback = {}) const;
  std::optional<std::string> TryFetch(const std::string& section, const std::string& key) const;
  // Writes key = value into section, keeping every other line of the file. False
  // (and the file unchanged) when the file cannot be written or is not valid INI,
  // or when the section, key or value cannot be stored as given; last_error() says
  // why, naming the file (and the line, for a file that does not parse).
  bool Update(const std::string& section, const std::string& key, const std::string& value);

  std::string label = "module";
  std::string last_error() const;

 private:
  std::string file_;
  int32_t flags1_ = 0, flags2_ = 0;
  mutable std::mutex mutex_;
  mutable std::string last_error_;
};

}  // namespace cl
