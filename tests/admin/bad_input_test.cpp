// Bad input to the tool: each case fails with one line that says what was wrong and
// a non-zero status, and the store is exactly as it was (the audit trail included).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/admin/admin_fixture.h"

namespace admin_test {
namespace {

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  const char* reason;  // a fragment of the one line printed
  int status = 1;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

const std::string kLong31(31, 'u');

// An export that is sound but for one record, written by the test into the scratch
// folder as bad.json before the case runs (placeholder "BAD.JSON" in the arguments).
const std::vector<BadCase> kBadCases = {
    {"UserNameTooLong", {"user", "add", kLong31, "--password-stdin"}, "password-123\n", "30"},
    {"UserNameControlCharacter",
     {"user", "add", "an\x01a", "--password-stdin"},
     "password-123\n",
     "control"},
    {"UserNameBlank", {"user", "add", "  ", "--password-stdin"}, "password-123\n", "user name"},
    {"UserExists", {"user", "add", "ANA", "--password-stdin"}, "password-123\n", "exists"},
    {"UserUnknownGroup",
     {"user", "add", "bea", "--group", "NOPE", "--password-stdin"},
     "password-123\n",
     "NOPE"},
    {"PasswordEmpty", {"user", "add", "bea", "--password-stdin"}, "\n", "password"},
    {"PasswordTooShort", {"user", "add", "bea", "--password-stdin"}, "short\n", "password"},
    {"PasswordMissing", {"user", "add", "bea"}, "", "standard input is empty"},
    {"PasswordOfUnknownUser",
     {"user", "password", "nobody", "--password-stdin"},
     "password-123\n",
     "nobody"},
    {"GroupCodeTooLong", {"group", "add", "OPERA"}, "", "4"},
    {"GroupNameControlCharacter", {"group", "add", "VEN", "Ven\ttas"}, "", "control"},
    {"ApplicationCodeTooLong", {"app", "add", "ABCDEFGHIJKLM"}, "", "12"},
    {"AllowUnknownUser", {"allow", "user:nobody", "Pelun:BrwANS"}, "", "nobody"},
    {"AllowUnknownGroup", {"allow", "group:NOPE", "Pelun:BrwANS"}, "", "NOPE"},
    {"AllowUnknownApplication",
     {"allow", "everyone", "Pelun:BrwANS", "--application", "NOMINA"},
     "",
     "NOMINA"},
    {"AllowSubjectMalformed", {"allow", "ana", "Pelun:BrwANS"}, "", "user:NAME"},
    {"AllowUnknownRight", {"allow", "user:ana", "Pelun:BrwANS", "--rights", "add,fly"}, "", "fly"},
    {"DenyProcedureControlCharacter", {"deny", "user:ana", "Pelun:\nBrwANS"}, "", "control"},
    {"RevokeNoSuchRule", {"revoke", "user:ana", "Pelun:BrwANS"}, "", "no rule"},
    {"ControlBadNoejec",
     {"control", "set", "Ordav:TreeApp", "?Button7", "OPER", "3", "D"},
     "",
     "SCCNOEJEC"},
    {"ControlUnknownGroup",
     {"control", "set", "Ordav:TreeApp", "?Button7", "NOPE", "1", "D"},
     "",
     "NOPE"},
    {"ControlDefineNeitherOnNorOff",
     {"control", "define", "Ordav:TreeApp", "maybe"},
     "",
     "on or off"},
    {"ExplainUnknownUser", {"explain", "nobody"}, "", "nobody"},
    {"AuditUnknownAction", {"audit", "--action", "user-eaten"}, "", "user-eaten"},
    {"AuditMalformedSince", {"audit", "--since", "yesterday"}, "", "yesterday"},
    {"ImportMissingFile", {"import", "/nonexistent/export.json"}, "", "/nonexistent/export.json"},
    {"ImportNotJson", {"import", "-"}, "{\"format\": \"ordav-security\", ", "not JSON"},
    {"ImportOtherFormat", {"import", "-"}, "{\"format\": \"something-else\"}", "format"},
    {"ImportRecordBroken", {"import", "BAD.JSON"}, "", "users[1]"},
    {"ImportUnknownReference", {"import", "BAD.JSON"}, "", "NOPE"},
    {"UnknownCommand", {"fly"}, "", "fly", 2},
    {"UnknownSubcommand", {"user", "fly"}, "", "fly", 2},
    {"UnknownOption", {"group", "list", "--colour"}, "", "--colour", 2},
    {"MissingArgument", {"user", "add"}, "", "NAME", 2},
    {"PasswordOnCommandLine",
     {"user", "add", "bea", "--password", "password-123"},
     "",
     "--password",
     2},
};

// Every case starts from the same store, made through the tool by the first case of
// the run and copied file by file for each later one: a store of its own all the
// same, without five more runs of the tool and six more passwords hashed at the
// standard cost (the cases run in one process: tests/CMakeLists.txt).
struct BadInputStart {
  Scratch files{"bad-input-start"};
  nlohmann::json exported;  // the store's export, as each case's check compares it
};

void CopyStoreFiles(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(to) / e.path().filename());
  }
}

class BadInput : public ToolFixture, public ::testing::WithParamInterface<BadCase> {
 public:
  static std::string Name(const ::testing::TestParamInfo<BadCase>& p) { return p.param.name; }

 protected:
  BadInput() : ToolFixture(Backend::SQLite) {}

  // The store as the case finds it: initialised, a group, a user in it and a rule,
  // and its export.
  nlohmann::json Start() {
    static std::unique_ptr<BadInputStart> start;
    const std::string folder = place().folder();
    if (start) {
      CopyStoreFiles(start->files.path(), folder);
      return start->exported;
    }
    Init();
    Must({"group", "add", "OPER"});
    Must({"user", "add", "ana", "--group", "OPER", "--password-stdin"}, "ana-password-1\n");
    Must({"allow", "everyone", "Ordav:TreeApp"});
    nlohmann::json exported = Export();
    if (!HasFailure()) {
      start = std::make_unique<BadInputStart>();
      CopyStoreFiles(folder, start->files.path());
      start->exported = exported;
    }
    return exported;
  }
};

TEST_P(BadInput, SaysWhyAndLeavesTheStoreUntouched) {
  const BadCase& c = GetParam();
  const nlohmann::json before = Start();

  std::vector<std::string> args = c.args;
  for (auto& a : args) {
    if (a != "BAD.JSON") continue;
    // A copy of this very store's export with one fault planted at the end of it.
    nlohmann::json broken = before;
    const std::string which = c.name;
    if (which == "ImportRecordBroken") {
      broken["users"][1]["name"] = std::string(31, 'x');
    } else {
      broken["rules"].push_back({{"application", "CORVENA"},
                                 {"subject", "group:NOPE"},
                                 {"procedure", "Pelun:BrwANS"},
                                 {"effect", "allow"},
                                 {"rights", "1110"}});
    }
    a = scratch().path() + "/bad.json";
    std::ofstream(a) << broken.dump(2);
  }

  const AdminRun run = Admin(args, c.input);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err.rfind("ordav-admin: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  ExpectUntouched(before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kBadCases), BadInput::Name);

}  // namespace
}  // namespace admin_test
