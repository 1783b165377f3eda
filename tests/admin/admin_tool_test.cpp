// ordav-admin end to end, run as a process against a real store: an administrator's
// session, every change audited with who and from where, help for every command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "security/api_schema.h"
#include "security/audit.h"
#include "security/store.h"
#include "tests/admin/admin_fixture.h"

namespace admin_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Session = AdminTool;

TEST_P(Session, AnAdministratorsDayFromInitToExplain) {
  Init();
  Must({"group", "add", "OPER", "Operadores"});
  Must({"user", "add", "ana", "--group", "OPER", "--hide-tree", "--password-stdin"},
       "ana-password-1\n");
  Must({"allow", "group:OPER", "Pelun:*", "--rights", "add,modify"});
  Must({"deny", "user:ana", "Pelun:BrwLMT"});
  Must({"allow", "everyone", "Ordav:TreeApp", "--rights", "none"});

  const std::string users = Must({"user", "list"});
  EXPECT_THAT(users, HasSubstr("ana"));
  EXPECT_THAT(users, testing::ContainsRegex("ana +OPER +enabled +0 +yes +no"));

  // The rule that decides is named, and the others that matched are listed below it.
  const std::string why = Must({"explain", "ana", "pelun:brwlmt"});
  EXPECT_THAT(why, HasSubstr("user:ana deny"));
  EXPECT_THAT(why, HasSubstr("group:OPER allow Pelun:*"));
  EXPECT_THAT(Must({"explain", "ana", "Pelun:BrwANS"}), HasSubstr("group:OPER"));
  EXPECT_THAT(Must({"explain", "ana", "Hiln:BrwTHY"}), HasSubstr("no rule"));

  // The whole panel: the administration branch is not asked for by any rule, so it
  // is absent; the analysis rows are there without asking.
  const std::string panel = Must({"explain", "ana"});
  EXPECT_THAT(panel, testing::ContainsRegex("- +Administracion +JORAP +no"));
  EXPECT_THAT(panel, testing::ContainsRegex("1 +Corvena +\\?ANALISIS +yes +always shown"));
  // A row the panel shows unasked says what its procedure will answer as it starts.
  EXPECT_THAT(panel, testing::ContainsRegex(
                         "Factores Integrales +PELUN:BRWLMT +yes +shown; the procedure refuses "
                         "to start: refused by user:ana deny"));
  EXPECT_THAT(panel, testing::ContainsRegex("Preparacion del Analisis +PELUN:BRWANS +yes +shown; "
                                            "the procedure runs: allowed by group:OPER"));
  EXPECT_THAT(panel, HasSubstr("Definidos por Usuario (Dulvo:BrwBAT"));
  EXPECT_THAT(panel, testing::ContainsRegex("- +Ayuda +AYUDASDELSISTEMA +no"));
  EXPECT_THAT(panel, HasSubstr("Kevo:A_ADI 0"));

  // The administrator may run everything, so their panel has every row.
  const std::string admin_panel = Must({"explain", kAdmin});
  EXPECT_THAT(admin_panel, testing::ContainsRegex("1 +Administracion +JORAP +yes"));
  EXPECT_THAT(admin_panel, testing::ContainsRegex("21 +Generar Ayuda sobre"));

  Must({"user", "disable", "ana"});
  EXPECT_THAT(Must({"explain", "ana", "Pelun:BrwANS"}), HasSubstr("disabled"));
  Must({"user", "enable", "ana"});
  Must({"revoke", "user:ana", "Pelun:BrwLMT"});
  EXPECT_THAT(Must({"explain", "ana", "Pelun:BrwLMT"}), HasSubstr("group:OPER"));

  // Every change above is in the trail: the store made by this operating-system
  // user, every later change by the administrator who signed in, from this user on
  // this host.
  const std::string trail = Must({"audit"});
  EXPECT_THAT(trail, testing::ContainsRegex(OsUser() + " +ordav-admin +store-created"));
  for (const char* action :
       {"group-added", "user-added", "rule-set", "user-disabled", "user-enabled", "rule-revoked"}) {
    EXPECT_THAT(
        trail, testing::ContainsRegex(std::string(kAdmin) + " +" +
                                      sectest::client_origin(backend(), "ordav-admin " + OsUser()) +
                                      "@[^ ]+ +" + action))
        << action;
  }
  const std::string only_ana = Must({"audit", "--user", "ana", "--action", "user-added"});
  EXPECT_THAT(only_ana, HasSubstr("user-added"));
  EXPECT_THAT(only_ana, Not(HasSubstr("rule-set")));
  EXPECT_THAT(Must({"audit", "--since", "2999-01-01"}), Not(HasSubstr("user-added")));

  // The console pages back: entries older than a given one, by its number. Every
  // command's own sign-in is in the trail too, so the pages are read by action.
  const std::string latest = Must({"audit", "--limit", "1", "--action", "rule-revoked"});
  EXPECT_THAT(latest, HasSubstr("rule-revoked"));
  std::smatch id;
  ASSERT_TRUE(std::regex_search(latest, id, std::regex("\\n([0-9]+) ")));
  const std::string before = Must({"audit", "--limit", "1", "--before", id[1].str()});
  EXPECT_THAT(before, Not(HasSubstr("rule-revoked")));
  const std::string previous =
      Must({"audit", "--limit", "1", "--before", id[1].str(), "--action", "user-enabled"});
  EXPECT_THAT(previous, HasSubstr("user-enabled"));
}

TEST_P(Session, ARuleForAKeyNothingHasIsWarnedOfAndSetAllTheSame) {
  Init();
  struct Case {
    std::vector<std::string> args;
    bool warned;
  };
  const Case cases[] = {
      {{"deny", "everyone", "Pelun:BrwLTM"}, true},  // a slip of the fingers
      {{"allow", "everyone", "Zorro:*"}, true},
      {{"revoke", "everyone", "Pelun:BrwLTM"}, true},
      {{"deny", "everyone", "pelun:brwlmt"}, false},
      {{"allow", "everyone", "PELUN:*"}, false},
      {{"allow", "everyone", "?Consultas"}, false},
      {{"allow", "everyone", "Kevo045"}, false},
      {{"allow", "everyone", "Dulvo:BrwBAT"}, false},
      {{"allow", "everyone", "*"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const AdminRun r = Admin(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning") != std::string::npos, c.warned) << r.err;
    if (c.warned) {
      EXPECT_THAT(r.err, HasSubstr("\"" + c.args[2] + "\""));
    }
  }
  const std::string rules = Must({"rules"});
  EXPECT_THAT(rules, HasSubstr("Zorro:*"));
  EXPECT_THAT(rules, Not(HasSubstr("Pelun:BrwLTM")));  // revoked after it was set
}

TEST_P(Session, ControlSecurityReachesThePanelsButtons) {
  Init();
  Must({"group", "add", "OPER"});
  Must({"user", "add", "ana", "--group", "OPER", "--password-stdin"}, "ana-password-1\n");
  Must({"allow", "everyone", "*"});
  const std::string before = Must({"explain", "ana"});
  EXPECT_THAT(before, HasSubstr("(not defined"));

  Must({"control", "define", "Ordav:TreeApp", "on"});
  Must({"control", "set", "Ordav:TreeApp", "?Button7", "OPER", "1", "D"});
  Must({"control", "set", "Ordav:TreeApp", "?Button4", "OPER", "1", "-"});
  const std::string panel = Must({"explain", "ana"});
  EXPECT_THAT(panel, testing::ContainsRegex("\\?Button7 +OPER +\"1\" +\"D\" +greyed"));
  EXPECT_THAT(panel, testing::ContainsRegex("\\?Button4 +OPER +\"1\" +\" \" +hidden"));
  EXPECT_THAT(panel, testing::ContainsRegex("\\?Button8 +OPER +\" \" +\" \" +unchanged"));
  EXPECT_THAT(Must({"control", "list"}), testing::ContainsRegex("Ordav:TreeApp +yes"));

  Must({"control", "clear", "Ordav:TreeApp", "?Button7", "OPER"});
  EXPECT_THAT(Must({"explain", "ana"}), testing::ContainsRegex("\\?Button7 +OPER +\" \""));
  EXPECT_THAT(Must({"audit", "--action", "control-security-set"}), HasSubstr("ordav-admin"));
}

// Names beyond ASCII, as a terminal types them: kept as given, found by any spelling,
// and a name the application's Latin-1 cannot hold refused by its character, with
// nothing made.
TEST_P(Session, NamesWithAccentsAreOneNameHoweverTheyAreTyped) {
  Init();
  Must({"group", "add", "OPER"});
  for (const char* name : {"José", "Begoña", "Núñez"})
    Must({"user", "add", name, "--group", "OPER", "--password-stdin"}, "clave-con-acento\n");
  const AdminRun twice = Admin({"user", "add", "JOSÉ", "--password-stdin"}, "clave-con-acento\n");
  EXPECT_NE(twice.status, 0);
  EXPECT_THAT(twice.err, HasSubstr("exists"));
  Must({"deny", "user:BEGOÑA", "Pelun:BrwLMT"});
  EXPECT_THAT(Must({"rules"}), HasSubstr("Begoña"));
  EXPECT_THAT(Must({"explain", "begoña", "pelun:brwlmt"}), HasSubstr("refused"));

  const AdminRun lukasz = Admin({"user", "add", "Łukasz", "--password-stdin"}, "clave-de-lukasz\n");
  EXPECT_NE(lukasz.status, 0);
  EXPECT_THAT(lukasz.err, HasSubstr("\"Łukasz\" holds \"Ł\""));
  EXPECT_THAT(Must({"user", "list"}), Not(HasSubstr("ukasz")));
}

TEST_P(Session, UsersGroupsAndApplicationsAreManagedWhole) {
  Init();
  Must({"app", "add", "NOMINA", "--version-text", "Nomina 1.0"});
  Must({"app", "version", "NOMINA", "Nomina 1.1"});
  EXPECT_THAT(Must({"app", "list"}), testing::ContainsRegex("NOMINA +Nomina 1.1"));
  // Two applications: a rule must say which.
  const AdminRun ambiguous = Admin({"allow", "everyone", "*"});
  EXPECT_NE(ambiguous.status, 0);
  EXPECT_THAT(ambiguous.err, HasSubstr("--application"));
  Must({"allow", "everyone", "*", "--application", "*"});

  Must({"group", "add", "OPER", "Operadores"});
  Must({"group", "rename", "OPER", "Operaciones"});
  EXPECT_THAT(Must({"group", "list"}), testing::ContainsRegex("OPER +Operaciones"));
  Must({"user", "add", "luis", "--group", "OPER", "--password-stdin"}, "luis-password\n");
  EXPECT_NE(Admin({"group", "remove", "OPER"}).status, 0);  // still has a member
  Must({"user", "group", "luis"});
  Must({"group", "remove", "OPER"});
  Must({"user", "preferences", "luis", "--floating", "on"});
  EXPECT_THAT(Must({"user", "list"}), testing::ContainsRegex("luis +- +enabled +0 +no +yes"));
  Must({"user", "password", "luis", "--password-stdin"}, "luis-password-2\n");
  Must({"user", "unlock", "luis"});
  Must({"app", "remove", "NOMINA"});
  EXPECT_THAT(Must({"app", "list"}), Not(HasSubstr("NOMINA")));
}

TEST_P(Session, InitRefusesAStoreThatIsSetUp) {
  Init();
  const nlohmann::json before = Export();
  const AdminRun again =
      Admin({"init", "--admin", "other", "--password-stdin"}, "another-password\n");
  EXPECT_NE(again.status, 0);
  EXPECT_THAT(again.err, HasSubstr("already"));
  ExpectUntouched(before);
}

// On PostgreSQL init makes the store's roles, named as the office chooses, and says
// which to grant; a role that may not make roles is told what it lacks.
TEST_P(Session, InitNamesTheRolesToGrantOnPostgreSQL) {
  if (backend() != Backend::PostgreSQL) GTEST_SKIP() << "roles are PostgreSQL's";
  const std::string desktops = "desktops_" + place().database();
  const AdminRun made =
      Admin({"init", "--admin", "marta", "--desktop-role", desktops, "--password-stdin"},
            "clave-de-marta\n");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string admins = sec::api_schema::role_names(place().database(), {}).admin;
  EXPECT_THAT(made.out, HasSubstr("granted " + desktops + " (GRANT " + desktops + " TO"));
  EXPECT_THAT(made.out, HasSubstr("administrators as one granted " + admins));
  // A role of the office's naming is not the fixture's to drop: gone with the database.
  sectest::pg_admin("DROP DATABASE " + place().database() + " WITH (FORCE)");
  sectest::pg_admin("DROP ROLE " + desktops);
}

// On PostgreSQL an administrator's login needs the administration role and no right on
// any table: every signed-in command goes through the store's functions. A desktop's
// login administers nothing, and neither login may do the owner's recover.
TEST_P(Session, AnAdministrationLoginAdministersThroughTheFunctionsAlone) {
  if (backend() != Backend::PostgreSQL) GTEST_SKIP() << "roles are PostgreSQL's";
  Init();
  const std::string admin_login = login("admin");
  sign_in_through(admin_login);
  Must({"group", "add", "OPER", "Operadores"});
  Must({"user", "add", "ana", "--group", "OPER", "--password-stdin"}, "ana-password-1\n");
  Must({"allow", "group:OPER", "Pelun:*", "--rights", "add,modify"});
  EXPECT_THAT(Must({"explain", "ana", "Pelun:BrwANS"}), HasSubstr("group:OPER"));
  EXPECT_THAT(Must({"status"}), HasSubstr("connection     Unix socket\n"));
  const std::string exported = Must({"export"});
  EXPECT_THAT(exported, HasSubstr("\"password_hash\": \"\"")) << "no verifier leaves the server";
  EXPECT_THAT(Must({"audit"}),
              testing::ContainsRegex(std::string(kAdmin) + " +" + place().database() +
                                     "_login_[0-9]+ ordav-admin [^ ]+ +user-added"));

  const AdminRun recover =
      run_admin({"--store", admin_login, "recover", kAdmin}, "", scratch().path());
  EXPECT_NE(recover.status, 0);
  sign_in_through(login("desktop"));
  const AdminRun desktop = Admin({"user", "list"});
  EXPECT_NE(desktop.status, 0);
  EXPECT_THAT(desktop.out, Not(HasSubstr("ana")));
}

// Every administrator locked out: the store's owner lets one back in, and says so in
// the audit trail; a user who is no administrator is not recovered.
TEST_P(Session, RecoverLetsALockedOutAdministratorBackIn) {
  Init();
  Must({"user", "add", "ana", "--password-stdin"}, "ana-password-1\n");
  {
    auto store = sec::Store::open(address());
    for (int i = 0; i < sec::kLockoutThreshold; ++i) store->sign_in(kAdmin, "wrong", "", {});
    store->set_disabled(kAdmin, true, {"test", "test"});
    ASSERT_TRUE(store->find_user(kAdmin)->locked);
  }
  const AdminRun refused = Admin({"recover", "ana"});
  EXPECT_NE(refused.status, 0);
  EXPECT_THAT(refused.err, HasSubstr("not an administrator"));
  EXPECT_THAT(Must({"recover", kAdmin}), HasSubstr("may sign in again"));
  auto store = sec::Store::open(address());
  EXPECT_EQ(store->sign_in(kAdmin, kAdminPassword, "", {}).outcome, sec::SignInOutcome::SignedIn);
  const auto entries = store->query_audit({kAdmin, sec::audit::kUserRecovered, "", 0});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].detail, HasSubstr("was locked, disabled"));
}

// Whoever can reach the store still administers nothing until a store administrator
// signs in: no name, a wrong password, an unknown name and a plain user are all
// refused before the command changes anything, and each failure counts.
TEST_P(Session, NothingIsDoneWithoutASignedInAdministrator) {
  Init();
  Must({"user", "add", "ana", "--password-stdin"}, "ana-password-1\n");
  const nlohmann::json before = Export();
  struct Case {
    const char* name;
    std::vector<std::string> as;
    std::string input;
    const char* reason;
  };
  const std::string admin_pw = std::string(kAdminPassword) + "\n";
  for (const Case& c : std::vector<Case>{
           {"nobody named", {}, admin_pw, "needs a signed-in store administrator"},
           {"wrong password", {"--as", kAdmin}, "not-the-password\n", "wrong user or password"},
           {"unknown name", {"--as", "nadie"}, admin_pw, "wrong user or password"},
           {"a plain user", {"--as", "ana"}, "ana-password-1\n", "not an administrator"},
       }) {
    std::vector<std::string> args = c.as;
    for (const char* word : {"--password-stdin", "group", "add", "INTRUSOS"}) args.push_back(word);
    const AdminRun run = AdminUnsigned(args, c.input);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_THAT(run.err, HasSubstr(c.reason)) << c.name;
  }
  const nlohmann::json after = Export();
  EXPECT_EQ(after["groups"], before["groups"]);
  EXPECT_EQ(after["users"].size(), before["users"].size());
  auto store = sec::Store::open(address());
  EXPECT_EQ(store->find_user(kAdmin)->failed_attempts, 0);  // cleared by the sign-ins since
  EXPECT_EQ(store->query_audit({kAdmin, sec::audit::kSignInFailed, "", 0}).size(), 1u);
}

TEST_P(Session, AliasesGiveOptionsWordsForThePalette) {
  Init();
  Must({"alias", "add", "Pelun:BrwANS", "nómina", "salarios"});
  Must({"alias", "add", "Brask:BrwOFI", "puestos"});
  Must({"alias", "add", "Brask:BrwOFI", "puestos", "oficios"});  // replaces
  EXPECT_THAT(Must({"alias", "list"}),
              testing::ContainsRegex("CORVENA +Brask:BrwOFI +puestos oficios"));
  EXPECT_THAT(Must({"alias", "list", "--application", "CORVENA"}),
              testing::ContainsRegex("CORVENA +Pelun:BrwANS +nómina salarios"));
  Must({"alias", "remove", "Brask:BrwOFI"});
  EXPECT_THAT(Must({"alias", "list"}), Not(HasSubstr("Brask:BrwOFI")));
  const AdminRun again = Admin({"alias", "remove", "Brask:BrwOFI"});
  EXPECT_NE(again.status, 0);
  EXPECT_THAT(again.err, HasSubstr("has no words"));
  EXPECT_NE(Admin({"alias", "add", "Pelun:BrwANS"}).status, 0);  // words are needed
  EXPECT_THAT(Must({"audit"}), HasSubstr("alias-set"));
}

TEST_P(Session, RefusedOptionsAreShownWhereTheApplicationSaysAndRequestsListed) {
  Init();
  Must({"group", "add", "OPER", "Operadores"});
  Must({"user", "add", "ana", "--group", "OPER", "--password-stdin"}, "ana-password-1\n");
  Must({"deny", "group:OPER", "Hiln:GenAyuda"});
  EXPECT_THAT(Must({"explain", "ana", "Hiln:GenAyuda"}),
              HasSubstr("the user is told: No tiene permiso: la regla del grupo OPER lo deniega"));
  Must({"app", "show-refused", "CORVENA", "on"});
  EXPECT_NE(Admin({"app", "show-refused", "CORVENA", "maybe"}).status, 0);
  EXPECT_THAT(Must({"audit"}), HasSubstr("refused options in the palette: shown"));
  EXPECT_THAT(Must({"requests"}), Not(HasSubstr("ana")));
}

INSTANTIATE_TEST_SUITE_P(Stores, Session, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         BackendTestName);

// Without --store the tool uses the store's default file under XDG_DATA_HOME.
TEST(DefaultStore, LiesUnderTheUsersDataFolder) {
  const Scratch home;
  const AdminRun init = run_admin({"init", "--admin", "root", "--password-stdin"},
                                  "first-administrator-pw\n", home.path());
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/ordav/security.db"));
  EXPECT_THAT(run_admin({"--as", "root", "--password-stdin", "user", "list"},
                        "first-administrator-pw\n", home.path())
                  .out,
              HasSubstr("root"));
}

TEST(Help, EveryCommandHasHelpAndTheToolAVersion) {
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"init"},
      {"user"},
      {"user", "add"},
      {"user", "password"},
      {"user", "disable"},
      {"user", "enable"},
      {"user", "unlock"},
      {"user", "group"},
      {"user", "preferences"},
      {"user", "list"},
      {"group"},
      {"group", "add"},
      {"group", "rename"},
      {"group", "remove"},
      {"group", "list"},
      {"app"},
      {"app", "add"},
      {"app", "version"},
      {"app", "remove"},
      {"app", "list"},
      {"allow"},
      {"deny"},
      {"revoke"},
      {"rules"},
      {"control"},
      {"control", "define"},
      {"control", "set"},
      {"control", "clear"},
      {"control", "list"},
      {"explain"},
      {"audit"},
      {"export"},
      {"import"},
  };
  for (auto command : commands) {
    std::string name = "ordav-admin";
    for (const auto& word : command) name += " " + word;
    command.push_back("--help");
    const AdminRun run = run_admin(command);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_THAT(run.out, HasSubstr("Usage:")) << name;
    EXPECT_THAT(run.out, HasSubstr("--store")) << name;
  }
  const AdminRun version = run_admin({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, HasSubstr("ordav-admin"));
}

}  // namespace
}  // namespace admin_test

namespace admin_test {
namespace {

// A store the tool cannot use: one line naming the store and why, a non-zero status,
// and nothing made where there was nothing.
TEST(StoreFaults, EachIsOneLineNamingTheStore) {
  const Scratch folder;
  const std::string missing = folder.path() + "/missing.db";
  const std::string garbage = folder.path() + "/garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  const struct {
    std::string address;
    const char* reason;
  } cases[] = {
      {missing, "missing"},
      {garbage, "garbage.db"},
      {"host=" + folder.path() + " dbname=ordav user=ordav connect_timeout=2", "ordav"},
      {"postgresql://ordav:not-shown-anywhere@" + std::string("localhost:1/ordav"), "localhost"},
  };
  for (const auto& c : cases) {
    const AdminRun run = run_admin({"--store", c.address, "user", "list"}, "", folder.path());
    EXPECT_EQ(run.status, 1) << c.address;
    EXPECT_EQ(run.err.rfind("ordav-admin: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_THAT(run.err, Not(HasSubstr("not-shown-anywhere")));
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(read_file(garbage), std::string(4096, 'x'));
}

// Every desktop reaches the store the way init did: init warns when that crosses the
// network unencrypted, and status says which way it is.
TEST(StoreConnection, InitWarnsOfOneThatIsNeitherASocketNorTls) {
  SKIP_WITHOUT(Backend::PostgreSQL);
  const sectest::PgTls tls = sectest::pg_tls();
  ASSERT_FALSE(tls.address.empty()) << "the test cluster has no TLS side";
  const Scratch folder;
  const std::string over_tcp = std::string("host=") + sectest::kTlsServerName +
                               " hostaddr=" + tls.address + " connect_timeout=5";
  std::vector<std::string> roles;
  {
    const struct {
      const char* way;
      std::string options;  // how to reach the place's database, less its name
      bool warned;
    } cases[] = {
        {sec::StoreFacts::kUnixSocket, "host=" + sectest::pg_socket_dir() + " user=ordav", false},
        {sec::StoreFacts::kTls, over_tcp + " user=ordav sslmode=verify-full sslrootcert=" + tls.ca,
         false},
        {sec::StoreFacts::kPlainTcp, over_tcp + " sslmode=disable user=", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.way);
      sectest::Place place(Backend::PostgreSQL);
      std::string address = c.options;
      if (c.warned) {
        // Only a member of this role may connect without TLS to the test cluster.
        roles.push_back(place.database() + "_plain");
        sectest::pg_admin("CREATE ROLE " + roles.back() +
                          " LOGIN SUPERUSER IN ROLE ordav_plain_tcp");
        address += roles.back();
      }
      address += " dbname=" + place.database();
      const AdminRun init =
          run_admin({"--store", address, "init", "--admin", kAdmin, "--password-stdin"},
                    std::string(kAdminPassword) + "\n", folder.path());
      ASSERT_EQ(init.status, 0) << init.err;
      EXPECT_EQ(init.err.find("neither a Unix socket nor TLS") != std::string::npos, c.warned)
          << init.err;
      const AdminRun status =
          run_admin({"--store", address, "--as", kAdmin, "--password-stdin", "status"},
                    std::string(kAdminPassword) + "\n", folder.path());
      ASSERT_EQ(status.status, 0) << status.err;
      EXPECT_THAT(status.out, HasSubstr(std::string("connection     ") + c.way + "\n"));
    }
  }
  for (const std::string& role : roles) sectest::pg_admin("DROP ROLE IF EXISTS " + role);
}

}  // namespace
}  // namespace admin_test
