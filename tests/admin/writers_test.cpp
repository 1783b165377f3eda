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
  // Every tool signs the same administrator in, and the store lets at most its
  // lockout threshold of sign-ins of one user be checked at once (the rest are
  // refused as if locked), so a round holds four tools: more rounds instead.
  constexpr int kRounds = 12, kEach = 2;
  const std::string signed_in = std::string(kAdminPassword) + "\n";
  for (int round = 0; round < kRounds; ++round) {
    // Groups and applications in the same moment, so both kinds of writer contend.
    std::vector<std::unique_ptr<Started>> tools;
    for (int i = 0; i < kEach; ++i) {
      const std::string n = std::to_string(round) + std::to_string(i);
      tools.push_back(std::make_unique<Started>(
          std::vector<std::string>{"--store", address(), "--as", kAdmin, "--password-stdin",
                                   "group", "add", "G" + n},
          signed_in, scratch().path()));
      tools.push_back(std::make_unique<Started>(
          std::vector<std::string>{"--store", address(), "--as", kAdmin, "--password-stdin", "app",
                                   "add", "APP" + n},
          signed_in, scratch().path()));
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
  Init();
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
  EXPECT_EQ(seen.find(kAdminPassword), std::string::npos);  // the operator's, given at sign-in
  EXPECT_THAT(seen, HasSubstr("$ordav-scram$"));            // the export carries the hash instead

  if (GetParam() == Backend::SQLite) {
    const auto folder = std::filesystem::path(address()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
      EXPECT_EQ(read_file(entry.path()).find(kAdminPassword), std::string::npos) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, Writers, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         BackendTestName);

}  // namespace
}  // namespace admin_test
