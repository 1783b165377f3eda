/*
 * Gives each test its own store and builds the command lines that reach it. Must, Init and Export
 * all go through Admin, which adds the store's address and, where needed, the administrator's
 * sign-in before run_admin starts the process. Since that sign-in and each export leave audit
 * entries of their own, ExpectUntouched compares the trail apart from the configuration.
 */
#include "tests/admin/admin_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace admin_test {

void ToolFixture::SetUp() {
  SKIP_WITHOUT(backend_);
  place_ = std::make_unique<sectest::Place>(backend_);
}

void ToolFixture::TearDown() {
  other_.reset();
  place_.reset();
}

const std::string& ToolFixture::other_address() {
  // Made on first request; later calls in the same test get the same place.
  if (!other_) other_ = std::make_unique<sectest::Place>(backend_);
  return other_->address();
}

AdminRun ToolFixture::Admin(std::vector<std::string> args, const std::string& input) const {
  // Every command but the owner's (init, recover) and the ones that print help signs
  // the first administrator in, as an operator does: the password first on standard
  // input, then whatever the command itself reads.
  const bool owners = !args.empty() && (args[0] == "init" || args[0] == "recover");
  const bool helps = std::find(args.begin(), args.end(), "--help") != args.end() ||
                     std::find(args.begin(), args.end(), "--version") != args.end();
  std::string given = input;
  if (!owners && !helps && signs_in_) {
    args.insert(args.begin(), {"--as", kAdmin});
    // One --password-stdin serves both passwords. "user add ana --password-stdin" with
    // "ana-password-1" becomes "--as root user add ana --password-stdin", and standard input holds
    // the administrator's password line, then ana's.
    if (std::find(args.begin(), args.end(), "--password-stdin") == args.end())
      args.push_back("--password-stdin");
    given = std::string(kAdminPassword) + "\n" + input;
  }
  args.insert(args.begin(),
              {"--store", owners || sign_in_address_.empty() ? address() : sign_in_address_});
  return run_admin(args, given, scratch_.path());
}

AdminRun ToolFixture::AdminUnsigned(std::vector<std::string> args, const std::string& input) const {
  args.insert(args.begin(), {"--store", address()});
  return run_admin(args, input, scratch_.path());
}

std::string ToolFixture::Must(const std::vector<std::string>& args,
                              const std::string& input) const {
  const AdminRun run = Admin(args, input);
  std::string line;
  for (const auto& a : args) line += " " + a;
  // Not fatal, as ASSERT_EQ cannot be used in a function that returns a value: after a failure the
  // caller still gets the output and runs on.
  EXPECT_EQ(run.status, 0) << "ordav-admin" << line << "\n" << run.err;
  return run.out;
}

void ToolFixture::Init() const {
  Must({"init", "--admin", kAdmin, "--version-text", "Version 4.2", "--password-stdin"},
       std::string(kAdminPassword) + "\n");
}

nlohmann::json ToolFixture::Export() const {
  const std::string text = Must({"export"});
  // The false turns exceptions off, so text that is not JSON becomes a discarded value and a test
  // failure showing the text.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

void ToolFixture::ExpectUntouched(const nlohmann::json& before) const {
  nlohmann::json now = Export();
  const nlohmann::json audit_before = before.value("audit", nlohmann::json::array());
  const nlohmann::json audit_now = now.value("audit", nlohmann::json::array());
  // Fatal, because the loop below indexes audit_now up to the old size.
  ASSERT_GE(audit_now.size(), audit_before.size());
  for (std::size_t i = 0; i < audit_before.size(); ++i) EXPECT_EQ(audit_now[i], audit_before[i]);
  // Entries past the old end include those of the Export() call above.
  for (std::size_t i = audit_before.size(); i < audit_now.size(); ++i) {
    const std::string action = audit_now[i].value("action", "");
    EXPECT_TRUE(action == "sign-in" || action == "exported") << audit_now[i];
  }
  nlohmann::json config_before = before;
  config_before.erase("audit");
  now.erase("audit");
  EXPECT_EQ(now, config_before);
}

std::string BackendTestName(const ::testing::TestParamInfo<Backend>& p) {
  return sectest::backend_name(p.param);
}

std::string OsUser() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested. pw_name points into
  // buffer, and the returned string copies it in time.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return "";
  return found->pw_name;
}

}  // namespace admin_test
