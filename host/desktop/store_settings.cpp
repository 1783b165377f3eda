#include "host/desktop/store_settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "classlib/ini_class.h"

namespace host {

namespace {

constexpr const char* kStoreKeys[] = {"address", "create", "locked"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> split_setting_list(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto end = s.find_first_of(";,", start);
    std::string item =
        trim(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!item.empty()) out.push_back(std::move(item));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<bool> yes_or_no(const std::string& value) {
  const std::string v = lower(value);
  if (v == "yes" || v == "true" || v == "1") return true;
  if (v == "no" || v == "false" || v == "0") return false;
  return std::nullopt;
}

bool names_a_password(std::string_view key) {
  const std::string k = lower(key);
  return k.find("password") != std::string::npos || k.find("passwd") != std::string::npos;
}

// A key anywhere in the file that names a password: the file's own lines, read
// before anything in it is used, so a secret written there is never taken.
std::string password_key_in(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, section;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      section = t.substr(1, t.find(']') - 1);
      continue;
    }
    const auto equals = t.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(t.substr(0, equals));
    if (names_a_password(key))
      return file + ":" + std::to_string(number) + ": [" + section + "] " + key;
  }
  return {};
}

std::string refused_for_a_password(const std::string& where) {
  return where +
         ": a settings file holds no password, so this one is refused; let PostgreSQL "
         "authenticate the user (peer or Kerberos) or keep the password in the user's own "
         "~/.pgpass";
}

// Reads [store] of one file into `settings`. A system-wide file may lock keys; the
// user's may not change what is locked.
std::string read_one(const std::string& file, bool system_wide, StoreSettings& settings,
                     std::vector<std::string>& warnings) {
  if (std::string key = password_key_in(file); !key.empty()) return refused_for_a_password(key);
  cl::INIClass ini;
  ini.label = "host";
  ini.Init(file);
  std::string error;
  auto fetch = [&](const char* key) -> std::optional<std::string> {
    if (!error.empty()) return std::nullopt;
    auto value = ini.TryFetch("store", key);
    if (!ini.last_error().empty()) {
      error = ini.last_error();
      return std::nullopt;
    }
    if (!value) return std::nullopt;
    if (!system_wide && settings.is_locked(key)) {
      warnings.push_back(file + ": [store] " + key + " is set for every user by " +
                         settings.locked_by + "; ignored");
      return std::nullopt;
    }
    return trim(*value);
  };
  if (auto address = fetch("address")) {
    if (address_carries_password(*address))
      return refused_for_a_password(file + ": [store] address");
    settings.address = *address;
    settings.address_from = file;
  }
  if (auto create = fetch("create")) {
    const std::optional<bool> yes = yes_or_no(*create);
    if (!yes) return file + ": [store] create must be yes or no, not '" + *create + "'";
    settings.may_create = *yes;
  }
  if (!error.empty()) return error;
  if (auto locked = ini.TryFetch("store", "locked")) {
    if (!system_wide) {
      warnings.push_back(file +
                         ": [store] locked is read from a system-wide file only "
                         "(/etc/xdg/ordav/ordav-host.ini); ignored");
    } else {
      for (std::string& key : split_setting_list(*locked)) {
        if (std::find(std::begin(kStoreKeys), std::end(kStoreKeys), key) == std::end(kStoreKeys) ||
            key == "locked")
          return file + ": [store] locked names '" + key +
                 "', which is not a key of [store] (address, create)";
        if (!settings.is_locked(key)) settings.locked.push_back(key);
        settings.locked_by = file;
      }
    }
  }
  return error;
}

}  // namespace

bool StoreSettings::is_locked(std::string_view key) const {
  return std::find(locked.begin(), locked.end(), key) != locked.end();
}

std::vector<std::string> system_settings_files() {
  const char* env = std::getenv("XDG_CONFIG_DIRS");  // NOLINT(concurrency-mt-unsafe)
  const std::string dirs = env != nullptr && *env != 0 ? env : "/etc/xdg";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    std::string d = dirs.substr(start, end == std::string::npos ? end : end - start);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (!d.empty() && d[0] == '/')
      out.push_back(d + "/ordav/ordav-host.ini");  // XDG: absolute only
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

base::Result<void> read_store_settings(const std::vector<std::string>& system_files,
                                       const std::string& user_file, StoreSettings& settings,
                                       std::vector<std::string>& warnings) {
  StoreSettings read = settings;
  for (auto file = system_files.rbegin(); file != system_files.rend(); ++file) {
    std::error_code ignored;
    if (!std::filesystem::exists(*file, ignored)) continue;
    // Each message names its file already.
    if (std::string error = read_one(*file, true, read, warnings); !error.empty())
      return base::Fault{"", error};
  }
  std::error_code ignored;
  if (std::filesystem::exists(user_file, ignored)) {
    if (std::string error = read_one(user_file, false, read, warnings); !error.empty())
      return base::Fault{"", error};
  }
  settings = read;
  return base::Done();
}

base::Result<void> apply_store_option(const std::optional<std::string>& store,
                                      StoreSettings& settings) {
  if (!store) return base::Done();
  if (settings.is_locked("address"))
    return base::Fault{"--store", "the store's address is set for every user by " +
                                      settings.locked_by + " and may not be changed"};
  if (address_carries_password(*store))
    return base::Fault{"--store",
                       "the address carries a password, which would show in the process list; "
                       "let PostgreSQL authenticate the user (peer or Kerberos) or use ~/.pgpass"};
  settings.address = *store;
  settings.address_from = "--store";
  return base::Done();
}

bool address_carries_password(std::string_view address) {
  const std::string a = lower(address);
  if (a.find("password") != std::string::npos) return true;
  // postgresql://user:secret@host/db: a colon in the user info.
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    if (a.rfind(scheme, 0) != 0) continue;
    const std::string_view rest = std::string_view(a).substr(std::string_view(scheme).size());
    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at))
      return false;
    return rest.substr(0, at).find(':') != std::string_view::npos;
  }
  return false;
}

}  // namespace host
