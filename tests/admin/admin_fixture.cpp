#include "tests/admin/admin_fixture.h"

#include <pwd.h>
#include <unistd.h>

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
  if (!other_) other_ = std::make_unique<sectest::Place>(backend_);
  return other_->address();
}

AdminRun ToolFixture::Admin(std::vector<std::string> args, const std::string& input) const {
  args.insert(args.begin(), {"--store", address()});
  return run_admin(args, input, scratch_.path());
}

std::string ToolFixture::Must(const std::vector<std::string>& args,
                              const std::string& input) const {
  const AdminRun run = Admin(args, input);
  std::string line;
  for (const auto& a : args) line += " " + a;
  EXPECT_EQ(run.status, 0) << "ordav-admin" << line << "\n" << run.err;
  return run.out;
}

void ToolFixture::Init() const {
  Must({"init", "--admin", kAdmin, "--version-text", "Version 4.2", "--password-stdin"},
       std::string(kAdminPassword) + "\n");
}

nlohmann::json ToolFixture::Export() const {
  const std::string text = Must({"export"});
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

std::string BackendTestName(const ::testing::TestParamInfo<Backend>& p) {
  return sectest::backend_name(p.param);
}

std::string OsUser() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return "";
  return found->pw_name;
}

}  // namespace admin_test
