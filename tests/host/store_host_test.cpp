// The scripted host on a real store: the passwords a script signs in with never reach
// its output, and misuse of the store commands is a script error naming the command.
#include <gtest/gtest.h>

#include "tests/host/host_runner.h"
#include "tests/host/store_fixture.h"

namespace host_test {
namespace {

const std::string kScenarios = std::string(ORDAV_SOURCE_DIR) + "/tests/host/scenarios";

TEST(HostStore, PasswordsNeverReachTheOutput) {
  const Scratch folder;
  // The script lives in this test's folder, but the host runs in a scratch folder of its own. The
  // name security.db therefore has to match the file that the callback below builds there.
  const std::string script = write_script(folder,
                                          "store security.db\n"
                                          "signin ana clave-de-prueba-ana\n"
                                          "signin ana Otra-Clave-Equivocada\n"
                                          "signin ana clave-de-prueba-ana\n"
                                          "open\nclose\n");
  const HostRun run = run_host(script, false, "", "", [](const std::string& scratch) {
    build_store(kScenarios + "/store-signin-lockout.store", scratch + "/security.db");
  });
  // Checked before the searches: a run that broke off early might never have handled the
  // passwords, and their absence would then mean nothing.
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(run.bad_line, "");
  // Both passwords are searched for in both streams, as an error message could repeat one just as
  // a record could.
  for (const char* secret : {"clave-de-prueba-ana", "Otra-Clave-Equivocada"}) {
    EXPECT_EQ(run.output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(run.errors.find(secret), std::string::npos) << secret;
  }
}

TEST(HostStore, MisusedStoreCommandsAreScriptErrors) {
  // The script is a std::string because the last case is put together at run time: its name of 31
  // letters is one over the 30 that a user value holds.
  struct Case {
    std::string script;
    const char* message;
  } const cases[] = {
      {"signin ana clave-de-prueba\n", "signin needs a store"},
      {"signout\n", "signout needs a store"},
      {"store\n", "store takes: store ADDRESS"},
      {"store a.db\nsignin ana\n", "signin takes: signin USER PASSWORD [APPLICATION]"},
      {"store a.db\nsignin " + std::string(31, 'u') + " clave\n", "user"},
  };
  for (const Case& c : cases) {
    const Scratch folder;
    const HostRun run = run_host(write_script(folder, c.script));
    EXPECT_EQ(run.status, 2) << c.script;
    ASSERT_FALSE(run.records.empty());
    bool found = false;
    for (const auto& r : run.records) {
      // Records of other events leave `found` alone, while each error record overwrites it, so the
      // last error decides. The "message~" key asks for a part of the message, not the whole text.
      if (r["event"] == "error") found = contains(r, {{"message~", c.message}});
    }
    EXPECT_TRUE(found) << c.script << run.output;
  }
}

}  // namespace
}  // namespace host_test
