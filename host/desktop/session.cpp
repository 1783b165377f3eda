#include "host/desktop/session.h"

#include <cstdlib>

#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"

namespace host {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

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
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string width_problem(const std::string& value, std::size_t most) {
  if (value.size() > most)
    return "is " + std::to_string(value.size()) + " characters long; at most " +
           std::to_string(most) + " fit";
  return {};
}

template <class T>
void set_text(Rundel::Global<T>& global, const std::string& value) {
  global.set(T(std::string_view(value)));
}

}  // namespace

std::string check_value(const std::string& name, const std::string& value) {
  if (!printable(value)) return "holds a control character";
  if (name == "user") return width_problem(value, 30);
  if (name == "group") return width_problem(value, 4);
  if (name == "application") return width_problem(value, 12);
  if (name == "version") return width_problem(value, 60);
  if (name == "hide_tree")
    return value == "0" || value == "1" || value.empty() ? "" : "must be 0 or 1";
  if (name == "floating")
    return value == "S" || value == "s" || value == "N" || value == "n" || value.empty()
               ? ""
               : "must be S or N";
  if (name == "rights")
    return value.size() == 4 && value.find_first_not_of("01") == std::string::npos
               ? ""
               : "must be four digits 0 or 1 (add, modify, delete, view only)";
  if (name == "control_security") return width_problem(value, 20);
  if (name == "deny") {
    if (value.empty()) return "names no procedure";
    return width_problem(value, 255);
  }
  if (name == "scc") {
    return parse_control_answer(value) ? ""
                                       : "must be CONTROL=XY: a control name of at most 41 "
                                         "characters, then one or two answer characters";
  }
  return "is not a setting of this host";
}

std::optional<ControlAnswer> parse_control_answer(const std::string& text) {
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) return std::nullopt;
  ControlAnswer a;
  a.control = trim(text.substr(0, equals));
  const std::string answer = text.substr(equals + 1);
  if (a.control.empty() || a.control.size() > 41 || answer.empty() || answer.size() > 2 ||
      !printable(text))
    return std::nullopt;
  a.noejec = answer.substr(0, 1);
  a.ver = answer.size() > 1 ? answer.substr(1, 1) : "";
  return a;
}

std::string read_settings(cl::INIClass& settings, Session& session) {
  Session read = session;
  std::string error;
  auto fetch = [&](const char* section, const char* key, auto store) {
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
    if (name == "deny" || name == "scc") {
      for (const std::string& item : split_list(v)) {
        if (std::string problem = check_value(name, item); !problem.empty()) {
          error = where + "'" + item + "' " + problem;
          return;
        }
      }
      store(v);
      return;
    }
    if (std::string problem = check_value(name, v); !problem.empty()) {
      error = where + problem;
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
    read.controls.clear();
    for (const std::string& item : split_list(v))
      read.controls.push_back(*parse_control_answer(item));
  });
  if (error.empty()) session = read;
  return error;
}

std::string default_settings_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return "ordav-host.ini";
  }
  return base + "/ordav/ordav-host.ini";
}

void Session::apply() const {
  set_text(Kevo::USUARIO, user);
  set_text(Kevo::GRUPO, group);
  set_text(Kevo::APLICACION, application);
  set_text(Kevo::OCULTAARBOL, hide_tree);
  set_text(Kevo::CNFOPCION, version);
  set_text(GLO::BOTON, floating);
  const std::string r = rights.size() == 4 ? rights : "0000";
  Kevo::A_ADI.set(static_cast<uint8_t>(r[0] - '0'));
  Kevo::A_MOD.set(static_cast<uint8_t>(r[1] - '0'));
  Kevo::A_BOR.set(static_cast<uint8_t>(r[2] - '0'));
  Kevo::A_VERONLY.set(static_cast<uint8_t>(r[3] - '0'));

  Kevo55::policy::reset();
  for (const std::string& key : denied) Kevo55::policy::permit(key, false);
  Kevo55::policy::set_control_security(control_security);
  for (const ControlAnswer& c : controls) Kevo55::policy::set_scc(c.control, c.noejec, c.ver);
}

}  // namespace host
