// Passwords typed at a real terminal (a pseudo-terminal the test holds): asked twice
// with echo off, so what was typed never appears on the screen, and two that differ
// change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tests/admin/admin_fixture.h"

namespace admin_test {
namespace {

struct Typed {
  int status = -1;
  std::string screen;  // everything the terminal showed
};

// Runs the tool on a new pseudo-terminal, answers each prompt ending in ": " with the
// next line of `answers`, and collects the screen until the tool ends.
Typed RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
  std::vector<std::string> argv_text{std::string(ORDAV_BIN_DIR) + "/ordav-admin"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Typed typed;
  std::size_t answered = 0, scanned = 0;
  for (;;) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the tool closed the terminal: it has ended
    typed.screen.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = typed.screen.find(": ", scanned); at != std::string::npos;
         at = typed.screen.find(": ", scanned)) {
      scanned = at + 2;
      if (answered == answers.size()) continue;
      const std::string line = answers[answered++] + "\n";
      (void)!::write(terminal, line.data(), line.size());
    }
  }
  // A tool still waiting for an answer it will not get is not left behind.
  ::kill(pid, SIGKILL);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ::close(terminal);
  typed.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return typed;
}

using Terminal = AdminTool;

TEST_P(Terminal, APasswordIsAskedTwiceAndNeverShown) {
  Init();
  const std::string secret = "typed-at-the-keyboard-42";
  const Typed added = RunOnTerminal({"--store", address(), "--as", kAdmin, "user", "add", "ana"},
                                    {kAdminPassword, secret, secret});
  EXPECT_EQ(added.status, 0) << added.screen;
  EXPECT_THAT(added.screen, ::testing::HasSubstr("Password of root"));
  EXPECT_EQ(added.screen.find(kAdminPassword), std::string::npos) << added.screen;
  EXPECT_THAT(added.screen, ::testing::HasSubstr("Password for ana"));
  EXPECT_THAT(added.screen, ::testing::HasSubstr("Again"));
  EXPECT_EQ(added.screen.find(secret), std::string::npos) << added.screen;
  EXPECT_THAT(Must({"user", "list"}), ::testing::HasSubstr("ana"));

  const nlohmann::json before = Export();
  const Typed differ =
      RunOnTerminal({"--store", address(), "--as", kAdmin, "user", "password", "ana"},
                    {kAdminPassword, secret, secret + "x"});
  EXPECT_EQ(differ.status, 1) << differ.screen;
  EXPECT_THAT(differ.screen, ::testing::HasSubstr("differ"));
  ExpectUntouched(before);
}

INSTANTIATE_TEST_SUITE_P(Stores, Terminal, ::testing::Values(Backend::SQLite), BackendTestName);

}  // namespace
}  // namespace admin_test
