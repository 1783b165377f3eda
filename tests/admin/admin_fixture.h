// A store for one test and the tool pointed at it: a real SQLite file in a scratch
// folder (and, when the test run started one, a fresh database on the real
// PostgreSQL server).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/admin/admin_runner.h"

namespace admin_test {

enum class Backend { SQLite, PostgreSQL };

inline const char* BackendName(Backend b) { return b == Backend::SQLite ? "SQLite" : "PostgreSQL"; }

// The first administrator every test starts with, and the password given for them.
inline constexpr const char* kAdmin = "root";
inline constexpr const char* kAdminPassword = "first-administrator-pw";

class ToolFixture : public ::testing::Test {
 protected:
  explicit ToolFixture(Backend backend) : backend_(backend) {}
  void SetUp() override;
  void TearDown() override;

  // Runs the tool on this test's store: `ordav-admin --store ADDRESS ARGS`.
  AdminRun Admin(std::vector<std::string> args, const std::string& input = "") const;
  // The same, and the test fails unless it succeeds.
  std::string Must(const std::vector<std::string>& args, const std::string& input = "") const;
  // init with kAdmin, group ADM, application CORVENA.
  void Init() const;
  // The store's export, parsed.
  nlohmann::json Export() const;

  const std::string& address() const { return address_; }
  const Scratch& scratch() const { return scratch_; }

 private:
  Scratch scratch_;
  std::string address_;
  Backend backend_;
  std::string database_;  // PostgreSQL: this test's database
};

// The same tests on each back end.
class AdminTool : public ToolFixture, public ::testing::WithParamInterface<Backend> {
 protected:
  AdminTool() : ToolFixture(GetParam()) {}
};

std::string BackendTestName(const ::testing::TestParamInfo<Backend>& p);

// The name of the operating-system user running the tests, as the audit trail shows it.
std::string OsUser();

}  // namespace admin_test
