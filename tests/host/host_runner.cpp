/*
 * Runs the ordav-host program through a shell in a scratch directory, reads its standard output as
 * one JSON record a line, and matches the records against patterns. A test writes its script with
 * write_script and passes the path to run_host, which waits for the host to end and returns its
 * status, texts and records. The records are then compared one at a time with contains, or as a
 * sequence with check, whose steps read_expectation loads from a file. Both ways share the
 * matching rules in contains.
 */
#include "tests/host/host_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace host_test {

namespace {

using testfiles::read_file;

// Between single quotes the shell takes everything literally except a single quote, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// The name is fixed, so a second script in the same folder replaces the first; run the first
// before writing the next.
std::string write_script(const Scratch& folder, const std::string& text) {
  std::string path = folder.path() + "/test.script";
  // Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
  // so the file is complete before the host reads it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

HostRun run_host(const std::string& script_path, bool use_stdin, const std::string& argument,
                 const std::string& extra_options,
                 const std::function<void(const std::string&)>& prepare) {
  const Scratch folder;
  const std::string& scratch = folder.path();
  // Called before the host starts, so it can put files where the host will run.
  if (prepare) prepare(scratch);
  const std::string out = scratch + "/out", err = scratch + "/err";
  // After the cd, relative paths, script_path included, are resolved from the scratch directory.
  // extra_options and argument go in unquoted and may hold several words, so the caller quotes
  // what needs it.
  std::string command = "cd " + shell_quote(scratch) +
                        " && ORDAV_HELP_DIR=" + shell_quote(scratch + "/help") + " " +
                        shell_quote(std::string(ORDAV_BIN_DIR) + "/ordav-host") + " --headless " +
                        extra_options + " ";
  // With use_stdin, argument takes the place of the script's path. Otherwise /dev/null gives a
  // host that reads its input an immediate end instead of a wait.
  if (use_stdin)
    command += argument + " < " + shell_quote(script_path);
  else
    command += shell_quote(script_path) + " < /dev/null";
  command += " > " + shell_quote(out) + " 2> " + shell_quote(err);

  HostRun run;
  const int raw = std::system(command.c_str());
  // A signal becomes 128 plus its number, as shells report it: 6 gives 134.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  run.output = read_file(out);
  run.errors = read_file(err);
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    // The false makes a parse failure a discarded value instead of an exception.
    auto record = nlohmann::json::parse(line, nullptr, false);
    // Tests read r["event"] without checking, so a record without a text there must not get
    // through.
    if (record.is_discarded() || !record.is_object() || !record.contains("event") ||
        !record["event"].is_string()) {
      if (run.bad_line.empty()) run.bad_line = line;
      continue;
    }
    run.records.push_back(std::move(record));
  }
  return run;
}

// A partial match: keys that expected doesn't name are ignored, at every depth. {"a":1} matches
// {"a":1,"b":2}.
bool contains(const nlohmann::json& actual, const nlohmann::json& expected) {
  if (expected.is_object()) {
    if (!actual.is_object()) return false;
    for (const auto& [key, value] : expected.items()) {
      // "text~" looks for its value inside the string under "text". A key that is just "~" is
      // taken literally.
      if (key.size() > 1 && key.back() == '~') {
        const auto it = actual.find(key.substr(0, key.size() - 1));
        if (it == actual.end() || !it->is_string() || !value.is_string() ||
            it->get<std::string>().find(value.get<std::string>()) == std::string::npos)
          return false;
        continue;
      }
      const auto it = actual.find(key);
      if (it == actual.end() || !contains(*it, value)) return false;
    }
    return true;
  }
  // Arrays must agree in length and order, though objects inside them still match partially.
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!contains(actual[i], expected[i])) return false;
    }
    return true;
  }
  return actual == expected;
}

Expectation read_expectation(const std::string& path) {
  Expectation expectation;
  std::istringstream in(read_file(path));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines and comments are skipped, so messages give the file's own line
    // numbers.
    ++number;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    if (line.rfind("exit ", 0) == 0) {
      expectation.status = std::stoi(line.substr(5));
      continue;
    }
    Expectation::Step step;
    step.line = number;
    if (line[0] == '!') {
      step.absent = true;
      line = line.substr(1);
    }
    step.pattern = nlohmann::json::parse(line, nullptr, false);
    if (step.pattern.is_discarded() || !step.pattern.is_object())
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a JSON object");
    expectation.steps.push_back(std::move(step));
  }
  return expectation;
}

// Returns an empty string on success, otherwise the first failure.
std::string check(const HostRun& run, const Expectation& expectation) {
  if (!run.bad_line.empty()) return "an output line is not a JSON record: " + run.bad_line;
  if (run.status != expectation.status)
    return "exit status " + std::to_string(run.status) + ", expected " +
           std::to_string(expectation.status);
  const auto& records = run.records;
  std::size_t next = 0;  // first record not yet consumed by a match
  std::vector<const Expectation::Step*> absent;
  // Looks from next up to end, so a forbidden record counts only between the matches on either
  // side of its step.
  auto check_absent = [&](std::size_t end) -> std::string {
    for (const auto* step : absent) {
      for (std::size_t i = next; i < end; ++i) {
        if (contains(records[i], step->pattern))
          return "expectation line " + std::to_string(step->line) + ": " + step->pattern.dump() +
                 " must not appear, but output line " + std::to_string(i + 1) + " is " +
                 records[i].dump();
      }
    }
    absent.clear();
    return {};
  };
  for (const auto& step : expectation.steps) {
    if (step.absent) {
      absent.push_back(&step);
      continue;
    }
    // Takes the earliest match. For steps A, !B, C and records A, X, B, C, C is found at index 3,
    // and B at 2 fails the check.
    std::size_t found = next;
    while (found < records.size() && !contains(records[found], step.pattern)) ++found;
    if (found == records.size())
      return "expectation line " + std::to_string(step.line) + ": no output line after line " +
             std::to_string(next) + " matches " + step.pattern.dump();
    // Must come before next moves on, because the lambda reads next by reference.
    if (auto failure = check_absent(found); !failure.empty()) return failure;
    next = found + 1;
  }
  // Forbidden steps after the last match hold to the end of the output; other records there are
  // allowed.
  return check_absent(records.size());
}

}  // namespace host_test
