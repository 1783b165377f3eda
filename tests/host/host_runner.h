// Runs the built ordav-host --headless on a script and reads back what it printed,
// and matches that output against expected records.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/files.h"

namespace host_test {

struct HostRun {
  int status = -1;
  std::vector<nlohmann::json> records;  // one per output line
  std::string output;                   // as printed, for failure messages
  std::string errors;                   // standard error
  std::string bad_line;                 // the first line that is not a JSON record, if any
};

using testfiles::Scratch;

// Runs the host on `script_path` in a scratch folder of its own, with the help index
// written inside it, so runs never touch the user's files or each other's. With
// `use_stdin` the script is fed on standard input instead (and `argument` is passed
// as the script name: "" or "-").
// `prepare`, when given, runs first with the scratch folder's path (to put a store
// there, for instance).
HostRun run_host(const std::string& script_path, bool use_stdin = false,
                 const std::string& argument = "", const std::string& extra_options = "",
                 const std::function<void(const std::string&)>& prepare = {});

// Writes `text` to a script file in `folder` and returns its path.
std::string write_script(const Scratch& folder, const std::string& text);

// Does `actual` contain `expected`? Objects: every member of expected is present and
// matches (a member named "KEY~" means actual[KEY] is a text containing the given
// text). Arrays: same length, element by element. Anything else: equal.
bool contains(const nlohmann::json& actual, const nlohmann::json& expected);

// An expectation file, one entry a line: a JSON object that must match a later
// output line than the one before; `!` and an object that must match no line
// between its neighbours (or up to the end); `exit N`; blank lines and `#` comments.
struct Expectation {
  // The check sees a throw inside nlohmann::json's own special members, which
  // Step's implicit ones call; moving a Step throws nothing.
  struct Step {  // NOLINT(bugprone-exception-escape)
    bool absent = false;
    nlohmann::json pattern;
    int line = 0;  // in the expectation file
  };
  std::vector<Step> steps;
  int status = 0;
};
Expectation read_expectation(const std::string& path);

// Empty when `run` meets `expectation`, else a description of the first mismatch.
std::string check(const HostRun& run, const Expectation& expectation);

}  // namespace host_test
