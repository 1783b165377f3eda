// A store for one test and the tool pointed at it: a real SQLite file in a scratch
// folder (and, when the test run started one, a fresh database on the real
// PostgreSQL server).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/admin/admin_runner.h"
#include "tests/security/support.h"

namespace admin_test {

using Backend = sec::Backend;

// The first administrator every test starts with, and the password given for them.
inline constexpr const char* kAdmin = "root";
inline constexpr const char* kAdminPassword = "first-administrator-pw";

class ToolFixture : public ::testing::Test {
 protected:
  explicit ToolFixture(Backend backend) : backend_(backend) {}
  void SetUp() override;
  void TearDown() override;

  // Runs the tool on this test's store: `ordav-admin --store ADDRESS ARGS`, signed in
  // as kAdmin (but for init and recover, which are the owner's).
  AdminRun Admin(std::vector<std::string> args, const std::string& input = "") const;
  // The same with no sign-in added: the line exactly as given.
  AdminRun AdminUnsigned(std::vector<std::string> args, const std::string& input = "") const;
  // Whether Admin signs in (a test of a store with no administrator turns it off).
  void set_signs_in(bool on) { signs_in_ = on; }
  // From now on the commands Admin signs in for reach the store at `address` (on
  // PostgreSQL, a login of the store's administration role, say); init and recover
  // keep the owner's.
  void sign_in_through(const std::string& address) { sign_in_address_ = address; }
  // The same, and the test fails unless it succeeds.
  std::string Must(const std::vector<std::string>& args, const std::string& input = "") const;
  // init with kAdmin, group ADM, application CORVENA.
  void Init() const;
  // The store's export, parsed.
  nlohmann::json Export() const;
  // Fails the test unless the store is as `before` (an Export()) left it: the same
  // configuration, and an audit trail that gained nothing but the tool's own
  // sign-ins and exports.
  void ExpectUntouched(const nlohmann::json& before) const;

  const std::string& address() const { return place_->address(); }
  const sectest::Place& place() const { return *place_; }
  // PostgreSQL: a login of the store's "desktop" or "admin" role (Place::login).
  std::string login(const std::string& member_of) { return place_->login(member_of); }
  // A second, empty place on the same back end, for a store to import into.
  const std::string& other_address();
  // The folder the tool runs with as XDG_DATA_HOME; beside the SQLite file.
  const Scratch& scratch() const { return scratch_; }
  Backend backend() const { return backend_; }

 private:
  Backend backend_;
  bool signs_in_ = true;
  std::string sign_in_address_;
  Scratch scratch_;
  std::unique_ptr<sectest::Place> place_, other_;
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
