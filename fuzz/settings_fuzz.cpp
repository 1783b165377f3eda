// The desktop host's settings-file reader on any file content: it either takes the
// whole file, and then every value it took is one the host accepts, or it refuses
// the file with a message that names it and changes nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/ini_class.h"
#include "fuzz/harness.h"
#include "host/desktop/session.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  fuzzing::fail("settings", what, detail);
}

// Compares the control counts before the loop, so indexing both lists with one counter stays in
// range. Controls are compared by position, so the same controls in another order count as
// different. A Session field left out here could change on a refused file without being noticed.
bool same(const host::Session& a, const host::Session& b) {
  if (a.user != b.user || a.group != b.group || a.application != b.application ||
      a.hide_tree != b.hide_tree || a.floating != b.floating || a.version != b.version ||
      a.rights != b.rights || a.denied != b.denied || a.control_security != b.control_security ||
      a.controls.size() != b.controls.size())
    return false;
  for (std::size_t i = 0; i < a.controls.size(); ++i) {
    if (a.controls[i].control != b.controls[i].control ||
        a.controls[i].noejec != b.controls[i].noejec || a.controls[i].ver != b.controls[i].ver)
      return false;
  }
  return true;
}

// Puts each accepted value through check_value again under its own name. The table holds pointers
// into the session, so the session must outlive it.
void check_taken(const host::Session& s) {
  const std::pair<const char*, const std::string*> values[] = {
      {"user", &s.user},
      {"group", &s.group},
      {"application", &s.application},
      {"hide_tree", &s.hide_tree},
      {"floating", &s.floating},
      {"version", &s.version},
      {"rights", &s.rights},
      {"control_security", &s.control_security},
  };
  for (const auto& [name, value] : values) {
    if (!host::check_value(name, *value)) fail("a value taken is one the host refuses:", name);
  }
  for (const std::string& key : s.denied) {
    if (!host::check_value("deny", key)) fail("a denied key the host refuses");
  }
  // An answer needs a control name and exactly one character in noejec, while ver may be empty or
  // one character: "Y" with "" passes, "" with "Y" fails.
  for (const host::ControlAnswer& c : s.controls) {
    if (c.control.empty() || c.noejec.size() != 1 || c.ver.size() > 1)
      fail("a control answer out of shape");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = fuzzing::scratch_file("settings", "ordav-host.ini");
  // The length is passed explicitly, so NUL bytes in the input reach the file instead of ending it
  // early.
  fuzzing::write_file("settings", path, {reinterpret_cast<const char*>(data), size});
  cl::INIClass settings;
  settings.Init(path);
  // Stays untouched as the reference for a refused file; session starts out equal to it.
  const host::Session defaults;
  host::Session session;
  std::vector<std::string> warnings;
  if (const auto read = host::read_settings(settings, session, &warnings); !read) {
    const std::string error = read.fault().text();
    if (!same(session, defaults)) fail("a refused file changed the session");
    if (error.find(path) == std::string::npos) fail("the message does not name the file:", error);
    return 0;
  }
  // Warnings are examined only when the file was accepted, and each must begin with the path and a
  // colon, not just contain the path.
  for (const std::string& warning : warnings) {
    if (warning.rfind(path + ":", 0) != 0) fail("a warning does not name the file:", warning);
  }
  check_taken(session);
  session.apply();
  return 0;
}
