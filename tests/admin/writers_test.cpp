// Tools writing at once, and passwords: many writers at the same moment lose no change,
// and a password given to the tool is found nowhere afterwards, not in what it printed,
// not in the export, not in the audit trail, not in the store's own bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/admin/admin_fixture.h"

namespace admin_test {
namespace {

using ::testing::HasSubstr;

using Writers = AdminTool;

TEST_P(Writers, ManyToolsAtOnceLoseNothing) {
  Init();
  constexpr int kRounds = 3, kEach = 8;
  for (int round = 0; round < kRounds; ++round) {
    // Groups and applications in the same moment, so both kinds of writer contend.
    std::vector<std::unique_ptr<Started>> tools;
    for (int i = 0; i < kEach; ++i) {
      const std::string n = std::to_string(round) + std::to_string(i);
      tools.push_back(std::make_unique<Started>(
          std::vector<std::string>{"--store", address(), "group", "add", "G" + n}, "",
          scratch().path()));
      tools.push_back(std::make_unique<Started>(
          std::vector<std::string>{"--store", address(), "app", "add", "APP" + n}, "",
          scratch().path()));
    }
    for (auto& tool : tools) {
      const AdminRun run = tool->wait();
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
  const nlohmann::json store = Export();
  EXPECT_EQ(store["groups"].size(), 1u + kRounds * kEach);
  EXPECT_EQ(store["applications"].size(), 1u + kRounds * kEach);
  std::size_t audited = 0;
  for (const auto& e : store["audit"]) {
    if (e["action"] == "group-added" || e["action"] == "application-added") ++audited;
  }
  EXPECT_EQ(audited, 2u * kRounds * kEach);
}

TEST_P(Writers, APasswordIsFoundNowhere) {
  const std::string secret = "Zebra-Marker-7781-pw";
  Must({"init", "--admin", "root", "--password-stdin"}, secret + "\n");
  std::string seen;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"user", "add", "ana", "--password-stdin"},
                                             {"user", "password", "ana", "--password-stdin"},
                                             {"user", "password", "nobody", "--password-stdin"}}) {
    const AdminRun run = Admin(args, secret + "\n");
    seen += run.out + run.err;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"user", "list"}, {"audit"}, {"export"}, {"explain", "ana"}}) {
    seen += Must(args);
  }
  EXPECT_EQ(seen.find(secret), std::string::npos);
  EXPECT_THAT(seen, HasSubstr("$argon2id$"));  // the export carries the hash instead

  if (GetParam() == Backend::SQLite) {
    const auto folder = std::filesystem::path(address()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, Writers, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         BackendTestName);

}  // namespace
}  // namespace admin_test
