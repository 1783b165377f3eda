// The navigation panel driven end to end through the scripted host: each scenario
// is a script (scenarios/NAME.script) and the records its output must hold, in
// order (scenarios/NAME.expected; see host_runner.h for the format).
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/host_runner.h"
#include "tests/host/store_fixture.h"

namespace host_test {
namespace {

const std::string kScenarios = std::string(ORDAV_SOURCE_DIR) + "/tests/host/scenarios";

// Every name that has a script or an expectation: one without the other is a
// scenario that fails, not one that is quietly left out.
std::vector<std::string> scenario_names() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
    const auto extension = entry.path().extension();
    if (extension == ".script" || extension == ".expected")
      names.insert(entry.path().stem().string());
  }
  return {names.begin(), names.end()};
}

class Scenario : public ::testing::TestWithParam<std::string> {};

TEST_P(Scenario, OutputHoldsTheExpectedRecords) {
  const std::string base = kScenarios + "/" + GetParam();
  ASSERT_TRUE(std::filesystem::exists(base + ".script")) << base << ".script is missing";
  ASSERT_TRUE(std::filesystem::exists(base + ".expected")) << base << ".expected is missing";
  const Expectation expectation = read_expectation(base + ".expected");
  // A scenario with a NAME.store runs on a real store, made in its folder as
  // security.db before the host starts.
  std::function<void(const std::string&)> prepare;
  if (std::filesystem::exists(base + ".store")) {
    prepare = [&](const std::string& folder) {
      build_store(base + ".store", folder + "/security.db");
    };
  }
  const HostRun run = run_host(base + ".script", false, "", "", prepare);
  const std::string failure = check(run, expectation);
  EXPECT_EQ(failure, "") << "output:\n" << run.output << "stderr:\n" << run.errors;
  // Whatever the script did, the host ends with the module unloaded.
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.records.front()["event"], "load");
  EXPECT_EQ(run.records.back()["event"], "unload");
}

INSTANTIATE_TEST_SUITE_P(Host, Scenario, ::testing::ValuesIn(scenario_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The demonstration script gives the same output read from a file, from standard
// input, and from "-": nothing depends on timing or on where the script came from.
TEST(HostInput, DemoScriptIsDeterministicFromFileAndStandardInput) {
  const std::string demo = std::string(ORDAV_SOURCE_DIR) + "/examples/demo.script";
  const HostRun from_file = run_host(demo);
  ASSERT_EQ(from_file.status, 0) << from_file.output << from_file.errors;
  ASSERT_EQ(from_file.bad_line, "");
  for (const std::string argument : {"", "-"}) {
    const HostRun piped = run_host(demo, true, argument);
    EXPECT_EQ(piped.status, 0);
    // The help index lands in each run's own folder; the rest must be identical.
    auto without_paths = [](std::vector<nlohmann::json> records) {
      for (auto& r : records) r.erase("file");
      return records;
    };
    EXPECT_EQ(without_paths(piped.records), without_paths(from_file.records))
        << "argument " << argument;
  }
}

TEST(HostInput, MissingModuleOrScriptIsReportedAndFails) {
  const Scratch folder;
  const std::string script = write_script(folder, "open\n");
  const HostRun no_module = run_host(script, false, "", "--module /nonexistent/libordav.so");
  EXPECT_EQ(no_module.status, 2);
  ASSERT_EQ(no_module.records.size(), 1u) << no_module.output;
  EXPECT_TRUE(
      contains(no_module.records[0],
               {{"event", "error"}, {"line", 0}, {"message~", "/nonexistent/libordav.so"}}));

  const HostRun no_script = run_host(folder.path() + "/absent.script");
  EXPECT_EQ(no_script.status, 2);
  ASSERT_EQ(no_script.records.size(), 1u) << no_script.output;
  EXPECT_TRUE(contains(no_script.records[0],
                       {{"event", "error"}, {"line", 0}, {"message~", "absent.script"}}));
}

}  // namespace
}  // namespace host_test
