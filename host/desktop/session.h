// The desktop host's session and security options: who is signed in, how the panel
// behaves, and what the security service answers. They come from a small settings
// file and from the command line, the command line winning; until a real security
// store exists, this is where the service's answers are set.
//
// Settings file (INI), every key optional:
//   [session]  user=ADMIN  group=  application=CORVENA  hide_tree=0  floating=N
//              version=1.0  rights=1110
//   [security] deny=HILN:GENAYUDA;JORAP     control_security=1
//              scc=?Button7=1D;?loc:find=1
//
// Every value is checked before anything is set; a wrong one is reported with the
// option or the file and key it came from, and nothing changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "classlib/ini_class.h"
#include "menu/catalogue.h"

namespace host {

struct ControlAnswer {
  std::string control;  // "?Button7"
  std::string noejec;   // SCCNOEJEC, one character
  std::string ver;      // SCCVER, one character or empty
};

struct Session {
  std::string user = "ADMIN";
  std::string group;
  std::string application = menu::kDefaultApplication;
  std::string hide_tree = "0";  // "1": the panel hides after a start
  std::string floating = "N";   // "S": the panel opens floating
  std::string version = "1.0";
  std::string rights = "1110";      // add, modify, delete, view only
  std::vector<std::string> denied;  // procedure keys the user may not run
  std::string control_security;     // LEERSPR's answer; "1": control security defined
  std::vector<ControlAnswer> controls;

  // Sets the session globals and the security service's answers.
  void apply() const;
};

// Checks one value; a fault names the value and says why (its `why` reads on after the
// value's name: "is 32 characters long").
base::Result<void> check_value(const std::string& name, const std::string& value);

// Reads the settings file into `session`, keeping what it does not name; on a fault
// (which names the file) `session` is left as it was. A file that does not exist
// reads as empty. A key this host does not know is no error (a later version may
// know it) but is told in `warnings`, with the file and line, when given.
base::Result<void> read_settings(cl::INIClass& settings, Session& session,
                                 std::vector<std::string>* warnings = nullptr);

// "?Button7=1D" as an answer for one control; none when it is not of that form.
std::optional<ControlAnswer> parse_control_answer(const std::string& text);

// Where the settings file is looked for when none is named.
std::string default_settings_path();

}  // namespace host
