/*
 * Turns settings text into checked session values, and those into the runtime's globals and the
 * security service's answers. read_settings() passes the values it fetches through check_value()
 * and fills a copy, which replaces the caller's Session once no key has failed; a second look at
 * the file then gathers unknown keys. check_value() goes by the session table's row when the name
 * has one, and by other_value_problem() otherwise. The globals stay as they are until the caller
 * runs apply(), which walks the same table and then sets the policy.
 */
#include "host/desktop/session.h"

#include <cstdlib>
#include <fstream>

#include "host/common/session_values.h"
#include "modules/kevo55/kevo55.h"

namespace host {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Empty items are dropped, so "A; B;;" gives "A" and "B", and a blank text gives an empty list.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto end = s.find(';', start);
    const std::string item = trim(s.substr(start, end == std::string::npos ? end : end - start));
    if (!item.empty()) out.push_back(item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool printable(const std::string& s) {
  // As unsigned char, bytes from 0x80 up pass; as signed char they would be negative and count as
  // below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A value's text in the session: set by apply() once every value was checked.
std::string* field_of(Session& s, std::string_view key) {
  if (key == "user") return &s.user;
  if (key == "group") return &s.group;
  if (key == "application") return &s.application;
  if (key == "hide_tree") return &s.hide_tree;
  if (key == "floating") return &s.floating;
  if (key == "version") return &s.version;
  if (key == "rights") return &s.rights;
  return nullptr;
}

bool known_key(std::string_view section, std::string_view key) {
  if (section == "session") {
    const session::Value* v = session::by_key(key);
    return v != nullptr && std::string_view(v->section) == section;
  }
  // [store] is read by store_settings.h, which tells its own problems.
  if (section == "store") return key == "address" || key == "create" || key == "locked";
  // These names have to match the keys read_settings() fetches: one fetched there but missing here
  // would take effect and still be reported as ignored.
  return section == "security" && (key == "deny" || key == "control_security" || key == "scc");
}

// The keys of the file that this host does not read, each with its line. The file
// has already been read as valid INI, so a plain look at its lines is enough.
std::vector<std::string> unknown_keys(const std::string& file) {
  std::vector<std::string> found;
  std::ifstream in(file, std::ios::binary);
  std::string line, section;
  for (int number = 1; std::getline(in, line); ++number) {
    // With a UTF-8 byte order mark left on, a first line "[session]" would not begin with '[', and
    // its keys would be looked up under no section.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      section = t.substr(1, t.find(']') - 1);
      continue;
    }
    const auto equals = t.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(t.substr(0, equals));
    if (const auto bracket = key.find('['); bracket != std::string::npos) key.erase(bracket);
    if (!known_key(section, key)) {
      std::string said = file;
      said += ':';
      said += std::to_string(number);
      said += ": unknown key '";
      said += key;
      said += "' in [";
      said += section;
      said += "], ignored";
      found.push_back(std::move(said));
    }
  }
  return found;
}

}  // namespace

namespace {

// What is wrong with a value no session table row describes; "" when nothing is.
std::string other_value_problem(const std::string& name, const std::string& value) {
  if (!printable(value)) return "holds a control character";
  if (name == "control_security") return session::width_problem(value, 20);
  if (name == "deny") {
    if (value.empty()) return "names no procedure";
    return session::width_problem(value, 255);
  }
  if (name == "scc") {
    return parse_control_answer(value) ? ""
                                       : "must be CONTROL=XY: a control name of at most 41 "
                                         "characters, then one or two answer characters";
  }
  return "is not a setting of this host";
}

}  // namespace

base::Result<void> check_value(const std::string& name, const std::string& value) {
  if (const session::Value* known = session::by_key(name)) {
    auto checked = session::check(*known, value, true);
    if (!checked) return base::Fault{name, checked.fault().why};
    return base::Done();
  }
  if (std::string problem = other_value_problem(name, value); !problem.empty())
    return base::Fault{name, std::move(problem)};
  return base::Done();
}

std::optional<ControlAnswer> parse_control_answer(const std::string& text) {
  // The last '=' divides, so a control's name may hold one: "A=B=1" is control "A=B" with answer
  // "1".
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) return std::nullopt;
  ControlAnswer a;
  a.control = trim(text.substr(0, equals));
  const std::string answer = text.substr(equals + 1);
  // The whole text is tested for control characters, not the trimmed name, so a tab beside the '='
  // is refused although trim() would remove it. The answer is not trimmed: a space in it counts as
  // a character.
  if (a.control.empty() || a.control.size() > 41 || answer.empty() || answer.size() > 2 ||
      !printable(text))
    return std::nullopt;
  a.noejec = answer.substr(0, 1);
  a.ver = answer.size() > 1 ? answer.substr(1, 1) : "";
  return a;
}

base::Result<void> read_settings(cl::INIClass& settings, Session& session,
                                 std::vector<std::string>* warnings) {
  Session read = session;
  std::string error;
  auto fetch = [&](const char* section, const char* key, auto store) {
    // The first error wins: later calls return here, so the message tells of one key, in the order
    // of the calls below.
    if (!error.empty()) return;
    const auto value = settings.TryFetch(section, key);
    if (!settings.last_error().empty()) {
      error = settings.last_error();
      return;
    }
    if (!value) return;
    const std::string v = trim(*value);
    const std::string where = settings.file_name() + ": [" + section + "] " + key + " ";
    const std::string name = key;
    // Lists are checked item by item, so the message can quote the wrong item. Empty items are
    // gone by then: "deny=;" means an empty list and does not meet the "names no procedure" fault.
    if (name == "deny" || name == "scc") {
      for (const std::string& item : split_list(v)) {
        if (const auto checked = check_value(name, item); !checked) {
          error = where + "'" + item + "' " + checked.fault().why;
          return;
        }
      }
      store(v);
      return;
    }
    if (const auto checked = check_value(name, v); !checked) {
      error = where + checked.fault().why;
      return;
    }
    store(v);
  };
  fetch("session", "user", [&](const std::string& v) { read.user = v; });
  fetch("session", "group", [&](const std::string& v) { read.group = v; });
  fetch("session", "application", [&](const std::string& v) { read.application = v; });
  fetch("session", "hide_tree", [&](const std::string& v) { read.hide_tree = v; });
  fetch("session", "floating", [&](const std::string& v) { read.floating = v; });
  fetch("session", "version", [&](const std::string& v) { read.version = v; });
  fetch("session", "rights", [&](const std::string& v) { read.rights = v; });
  fetch("security", "deny", [&](const std::string& v) { read.denied = split_list(v); });
  fetch("security", "control_security", [&](const std::string& v) { read.control_security = v; });
  fetch("security", "scc", [&](const std::string& v) {
    // A list in the file replaces the one the session had. The dereference below relies on fetch
    // having parsed these same items before it calls this.
    read.controls.clear();
    for (const std::string& item : split_list(v))
      read.controls.push_back(*parse_control_answer(item));
  });
  // The message names the file already, as the settings reader's own errors do.
  if (!error.empty()) return base::Fault{"", error};
  session = read;
  // Reached on success alone; after a fault the caller's vector keeps its contents.
  if (warnings != nullptr) *warnings = unknown_keys(settings.file_name());
  return base::Done();
}

// Relative values of either variable are passed over. With XDG_CONFIG_HOME unset and HOME=/home/u
// the result is /home/u/.config/ordav/ordav-host.ini; with neither usable it is a bare name,
// relative to the working directory.
std::string default_settings_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
             home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return "ordav-host.ini";
  }
  return base + "/ordav/ordav-host.ini";
}

void Session::apply() const {
  Session copy = *this;
  // field_of() has to know every key of the table: its result is dereferenced below without a
  // test, so a new row needs a new line there.
  for (const session::Value* v = session::values_begin(); v != session::values_end(); ++v) {
    // Values were checked when they were read; one that was not is stored as blank.
    const auto latin1 = session::check(*v, *field_of(copy, v->key), false);
    v->store(latin1 ? *latin1 : std::string());
  }

  Kevo55::policy::reset();
  // These calls deny and do not permit, so a key taken out of `denied` since the last apply()
  // depends on the reset() before them.
  for (const std::string& key : denied) Kevo55::policy::permit(key, false);
  Kevo55::policy::set_control_security(control_security);
  for (const ControlAnswer& c : controls) Kevo55::policy::set_scc(c.control, c.noejec, c.ver);
}

}  // namespace host
