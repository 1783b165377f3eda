// Runs that cannot do what they were asked never pass for a success: a script that
// is a folder, and records written to a full disk or to a closed standard output,
// end with a message on standard error and a non-zero exit.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/host/host_runner.h"

namespace host_test {
namespace {

struct Outcome {
  int status = -1;
  std::string errors;
};

// `redirections` is shell syntax applied to the host ("> /dev/full", ">&-").
Outcome run_redirected(const Scratch& folder, const std::string& script,
                       const std::string& redirections) {
  const std::string err = folder.path() + "/err";
  const std::string command = "cd '" + folder.path() + "' && ORDAV_HELP_DIR='" + folder.path() +
                              "/help' '" ORDAV_BIN_DIR "/ordav-host' --headless '" + script +
                              "' < /dev/null " + redirections + " 2> '" + err + "'";
  Outcome outcome;
  const int raw = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
  std::ifstream in(err);
  std::ostringstream text;
  text << in.rdbuf();
  outcome.errors = text.str();
  return outcome;
}

TEST(HostOutput, WhatCannotBeReadOrWrittenIsAnError) {
  struct Case {
    const char* what;
    const char* redirections;
    const char* message;  // on standard error
  };
  const Case cases[] = {
      {"records to a full disk", "> /dev/full", "No space left on device"},
      {"standard output closed", ">&-", "standard output is closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch folder;
    const std::string script = write_script(folder, "open\nselect 3\nclose\n");
    const Outcome outcome = run_redirected(folder, script, c.redirections);
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
  }
}

TEST(HostOutput, AFolderIsNoScript) {
  const Scratch folder;
  const HostRun run = run_host(folder.path());
  EXPECT_EQ(run.status, 2);
  ASSERT_FALSE(run.records.empty()) << run.output;
  EXPECT_TRUE(
      contains(run.records.back(), {{"event", "error"}, {"line", 0}, {"message~", "folder"}}))
      << run.output;
}

}  // namespace
}  // namespace host_test
