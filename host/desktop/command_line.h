// The desktop host's command line: Qt's own options set apart for QApplication, ours
// parsed and checked. Every usage error ends the run with one status, kUsageError,
// whatever found it (the parser, a value's check, a settings file).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/desktop/session.h"

namespace host {

inline constexpr int kUsageError = 2;

struct Command {
  std::optional<std::string> user, group, application, hide_tree, floating, version, rights,
      control_security;
  std::vector<std::string> deny, scc;
  std::optional<std::string> settings;
  std::optional<std::string> screenshot, tour;
  std::string module, trace;
  bool first_paint = false;
  bool signin_paint = false;         // the cold-start measure of a person's start
  bool demo = false;                 // the session by hand, without a security store
  std::optional<std::string> store;  // the security store's address
  bool new_instance = false;         // open beside a desktop already on this display

  bool scripted_run() const { return screenshot || tour || first_paint; }
};

struct CommandLine {
  Command command;
  std::vector<char*> qt_args;  // argv[0] and Qt's own options, for QApplication
  std::optional<int> exit;     // set when the run ends here (help, version, an error)
};

// Parses argv; on --help or --version prints and sets exit to 0, on a usage error
// prints the problem and sets exit to kUsageError.
CommandLine parse_command_line(int argc, char** argv);

// Checks every value given on the command line and lays it over the session;
// returns what is wrong, naming the option, or an empty text.
base::Result<void> apply_command(const Command& c, Session& s);

}  // namespace host
