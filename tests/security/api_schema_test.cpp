// On PostgreSQL a store's tables are a role's that cannot log in, and its clients'
// roles have no right on any of them: they may only call the store's functions,
// each of which runs as the owner over a search path no caller can change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "security/api_schema.h"
#include "security/api_store.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using ::testing::HasSubstr;

// One connection to a store's database, for looking at its catalogue.
class Catalogue {
 public:
  explicit Catalogue(const std::string& address) : link_(address) {}

  // The rows of a query, each its cells joined by "|"; or the error, starting "ERROR".
  std::vector<std::string> rows(const std::string& query,
                                const std::vector<std::string>& params = {}) {
    const auto answer = link_.run(query, {params.begin(), params.end()});
    if (!answer.state.empty()) return {"ERROR " + answer.state};
    std::vector<std::string> out;
    for (const auto& row : answer.rows) out.push_back(sectest::joined(row));
    return out;
  }
  std::string one(const std::string& query, const std::vector<std::string>& params = {}) {
    const auto all = rows(query, params);
    return all.empty() ? "" : all[0];
  }

 private:
  sectest::PgLink link_;
};

class ApiSchema : public sectest::PgStoreTest {
 protected:
  void fill() override {
    owner->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());
    roles = sec::api_schema::role_names(place->database(), {});
  }
  sec::StoreRoles roles;
};

TEST_F(ApiSchema, TheTablesAreTheOwnersAndNoClientRoleHasAnyRightOnThem) {
  Catalogue c(place->address());
  for (const std::string& role : {roles.owner, roles.desktop, roles.admin}) {
    EXPECT_EQ(c.one("SELECT rolcanlogin FROM pg_roles WHERE rolname = $1", {role}), "f") << role;
  }
  EXPECT_EQ(c.one("SELECT pg_has_role($1, $2, 'MEMBER')", {roles.admin, roles.desktop}), "t");
  EXPECT_EQ(c.one("SELECT pg_has_role('ordav', $1, 'MEMBER')", {roles.owner}), "t")
      << "the role that made the store holds the owner's rights";
  EXPECT_EQ(c.one("SELECT pg_has_role($1, $2, 'MEMBER')", {roles.desktop, roles.owner}), "f");
  EXPECT_EQ(c.one("SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting WHERE "
                  "setrole = 0 AND setdatabase = (SELECT oid FROM pg_database WHERE datname = "
                  "current_database())"),
            "idle_in_transaction_session_timeout=60s")
      << "the database bounds every idle transaction, as the role that made the store owns it";
  for (const char* server : {"pg_read_all_stats", "pg_signal_backend"}) {
    EXPECT_EQ(c.one("SELECT pg_has_role($1, $2, 'MEMBER')", {roles.owner, server}), "t") << server;
    EXPECT_EQ(c.one("SELECT pg_has_role($1, $2, 'MEMBER')", {roles.admin, server}), "f") << server;
  }

  const auto tables = c.rows(
      "SELECT c.relname, pg_get_userbyid(c.relowner) FROM pg_class c WHERE c.relnamespace = "
      "'public'::regnamespace AND c.relkind IN ('r', 'S') ORDER BY 1");
  ASSERT_GE(tables.size(), 14u);
  for (const std::string& t : tables) {
    const std::string name = t.substr(0, t.find('|'));
    EXPECT_EQ(t.substr(t.find('|') + 1), roles.owner) << name;
    for (const std::string& role : {roles.desktop, roles.admin}) {
      const bool sequence =
          c.one("SELECT relkind FROM pg_class WHERE oid = $1::regclass", {name}) == "S";
      const std::string rights =
          sequence ? c.one("SELECT has_sequence_privilege($1, $2, 'USAGE, SELECT, UPDATE')",
                           {role, name})
                   : c.one(
                         "SELECT has_table_privilege($1, $2, 'SELECT, INSERT, UPDATE, DELETE, "
                         "TRUNCATE, REFERENCES, TRIGGER')",
                         {role, name});
      EXPECT_EQ(rights, "f") << role << " on " << name;
    }
  }
  EXPECT_EQ(c.one("SELECT has_schema_privilege($1, 'public', 'CREATE')", {roles.desktop}), "f");
}

TEST_F(ApiSchema, EveryFunctionRunsAsTheOwnerOverTheStoresSchemaAndIsCalledOnlyAsGranted) {
  Catalogue c(place->address());
  // Either SECURITY DEFINER with its search path fixed and not PUBLIC's to call, or a
  // plain SQL helper that runs as its caller and nobody but the owner may call.
  const auto functions = c.rows(
      "SELECT p.oid::regprocedure, p.prosecdef, pg_get_userbyid(p.proowner), "
      "array_to_string(p.proconfig, ';'), CASE WHEN p.prosecdef THEN (p.proacl IS NOT NULL AND "
      "NOT EXISTS (SELECT 1 FROM aclexplode(p.proacl) a WHERE a.grantee = 0))::text ELSE "
      "l.lanname || ' ' || (p.proacl IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
      "aclexplode(p.proacl) a WHERE a.grantee <> p.proowner))::text END FROM pg_proc p JOIN "
      "pg_language l ON l.oid = p.prolang WHERE p.pronamespace = 'ordav_api'::regnamespace "
      "ORDER BY 1");
  ASSERT_FALSE(functions.empty());
  int helpers = 0;
  for (const std::string& f : functions) {
    const std::string name = f.substr(0, f.find('|'));
    if (f.find("|f|") == name.size()) {
      ++helpers;
      EXPECT_EQ(f, name + "|f|" + roles.owner + "||sql true")
          << "a helper running as its caller: plain SQL, the owner's, nobody else's to call";
    } else {
      EXPECT_EQ(f, name + "|t|" + roles.owner + "|search_path=public, pg_temp|true")
          << "SECURITY DEFINER, the owner's, its search path fixed, not PUBLIC's to call";
    }
  }
  EXPECT_GT(helpers, 0) << "the small helpers are folded into their callers";
  EXPECT_EQ(c.one("SELECT has_function_privilege($1, 'ordav_api._key(text)', 'EXECUTE')",
                  {roles.desktop}),
            "f");
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_namespace n, aclexplode(n.nspacl) a WHERE n.nspname = "
                  "'ordav_api' AND a.grantee = 0"),
            "0")
      << "PUBLIC may not even look into the functions' schema";
  EXPECT_EQ(c.one("SELECT purpose || '=' || role_name FROM store_roles WHERE purpose = 'desktop'"),
            "desktop=" + roles.desktop);
}

// What a client's database role can do, tried through libpq as that role.
TEST_F(ApiSchema, ADesktopRoleCallsFunctionsAndAStrangerNothing) {
  Catalogue desktop(place->login("desktop"));
  EXPECT_EQ(desktop.one("SELECT ordav_api.store_version()"), std::to_string(sec::kSchemaVersion));
  EXPECT_EQ(desktop.one("SELECT name FROM users"), "ERROR 42501");
  EXPECT_EQ(desktop.one("SELECT changes FROM store_info"), "ERROR 42501");
  EXPECT_EQ(desktop.one("CREATE TABLE public.mine (x int)"), "ERROR 42501");
  EXPECT_EQ(desktop.one("CREATE FUNCTION ordav_api.mine() RETURNS int LANGUAGE sql AS 'SELECT 1'"),
            "ERROR 42501");

  Catalogue stranger(place->login(""));
  EXPECT_EQ(stranger.one("SELECT ordav_api.store_version()"), "ERROR 42501");
  EXPECT_EQ(stranger.one("SELECT count(*) FROM users"), "ERROR 42501");
}

TEST_F(ApiSchema, AClientStoreOpensAsTheDesktopRoleAndAStrangerIsToldWhy) {
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  options.create = false;
  const auto desktop = sec::open_api_store(sec::parse_address(place->login("desktop")), options);
  const uint64_t before = desktop->change_count();
  EXPECT_FALSE(desktop->maybe_changed(before));
  owner->add_group({"OPER", "Operadores"}, sectest::tester());
  // The notification comes after the commit, on its own time.
  bool told = false;
  for (int i = 0; i < 500 && !told; ++i) {
    told = desktop->maybe_changed(before);
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(told) << "told by the change notification";
  EXPECT_GT(desktop->change_count(), before);

  const auto refused = sectest::error_of(
      [&] { sec::open_api_store(sec::parse_address(place->login("")), options); });
  EXPECT_EQ(refused.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(refused.what(), HasSubstr("may not use the store"));
}

// A store older than the functions, opened by a client whose role cannot migrate it:
// told who must, and nothing changed.
TEST_F(ApiSchema, AnOlderStoreIsLeftToItsOwner) {
  ASSERT_EQ(sectest::raw_sql(*place, sectest::undo_version_9(sec::Backend::PostgreSQL) +
                                         "UPDATE store_info SET schema_version = 8"),
            "");
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  options.create = false;
  const auto refused = sectest::error_of(
      [&] { sec::open_api_store(sec::parse_address(place->login("desktop")), options); });
  EXPECT_EQ(refused.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(refused.what(), HasSubstr("brought up to date by its owner"));
  Catalogue c(place->address());
  EXPECT_EQ(c.one("SELECT schema_version FROM store_info"), "8");

  // Its owner (here the superuser the test runs as) brings it up to date by opening it.
  const auto client = sec::open_api_store(sec::parse_address(place->address()), options);
  EXPECT_EQ(c.one("SELECT schema_version FROM store_info"), std::to_string(sec::kSchemaVersion));
  EXPECT_EQ(c.one("SELECT count(*) FROM store_roles"), "3");
}

// The functions follow the program: a store whose functions another build made (here
// one body changed, one function the program no longer has, and no api_version(), as
// the programs before it made none) is refused to a desktop, untouched, and its owner's
// next open makes them again, whole; once they are the program's an open replaces
// nothing.
TEST_F(ApiSchema, FunctionsNotTheProgramsAreRefusedToADesktopAndReplacedByTheOwner) {
  Catalogue c(place->address());
  ASSERT_EQ(
      sectest::raw_sql(
          *place,
          "REVOKE pg_read_all_stats, pg_signal_backend FROM " + roles.owner + "; SET ROLE " +
              roles.owner + "; DROP FUNCTION ordav_api.api_version(); " +
              "CREATE OR REPLACE FUNCTION ordav_api.change_count() RETURNS bigint LANGUAGE "
              "sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS 'SELECT "
              "-1::bigint'; "
              "CREATE FUNCTION ordav_api.left_behind() RETURNS int LANGUAGE sql AS 'SELECT 1'; "
              "RESET ROLE"),
      "");
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  options.create = false;
  const std::string desktop_address = place->login("desktop");
  const auto refused =
      sectest::error_of([&] { sec::open_api_store(sec::parse_address(desktop_address), options); });
  EXPECT_EQ(refused.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(refused.what(), HasSubstr("its functions are not this program's"));
  EXPECT_THAT(refused.what(), HasSubstr("brought up to date by its owner (ordav-admin init"));
  EXPECT_EQ(c.one("SELECT ordav_api.change_count()"), "-1") << "a desktop changes nothing";

  sec::Store::open(place->address(), sectest::test_options());  // the owner's next open
  EXPECT_EQ(c.one("SELECT revision || ' ' || fingerprint FROM ordav_api.api_version()"),
            std::to_string(sec::api_schema::kApiRevision) + " " +
                std::string(sec::api_schema::api_fingerprint()));
  EXPECT_NE(c.one("SELECT ordav_api.change_count()"), "-1");
  EXPECT_EQ(c.one("SELECT pg_has_role($1, 'pg_signal_backend', 'MEMBER')", {roles.owner}), "t")
      << "what the functions need of the server comes with them";
  EXPECT_EQ(c.one("SELECT to_regprocedure('ordav_api.left_behind()') IS NULL"), "t");
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_proc WHERE pronamespace = 'ordav_api'::regnamespace "
                  "AND NOT prosecdef AND has_function_privilege($1, oid, 'EXECUTE')",
                  {roles.desktop}),
            "0")
      << "nothing left that a desktop may call as itself";
  const auto desktop = sec::open_api_store(sec::parse_address(desktop_address), options);
  EXPECT_GT(desktop->change_count(), 0u);

  const std::string oids =
      "SELECT string_agg(oid::text, ',' ORDER BY oid) FROM pg_proc WHERE pronamespace = "
      "'ordav_api'::regnamespace";
  const std::string before = c.one(oids);
  sec::Store::open(place->address(), sectest::test_options());
  EXPECT_EQ(c.one(oids), before) << "functions that are the program's are left as they are";
}

// Functions a newer program made are neither used nor put back by an older one.
TEST_F(ApiSchema, FunctionsOfANewerProgramAreLeftAlone) {
  Catalogue c(place->address());
  const std::string newer = std::to_string(sec::api_schema::kApiRevision + 1);
  ASSERT_EQ(sectest::raw_sql(
                *place,
                "SET ROLE " + roles.owner +
                    "; CREATE OR REPLACE FUNCTION ordav_api.api_version() RETURNS TABLE (revision "
                    "integer, fingerprint text) LANGUAGE sql IMMUTABLE SECURITY DEFINER SET "
                    "search_path = public, pg_temp AS 'SELECT " +
                    newer + ", ''later''::text'; RESET ROLE"),
            "");
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  options.create = false;
  for (const std::string& address : {place->login("desktop"), place->address()}) {
    const auto refused =
        sectest::error_of([&] { sec::open_api_store(sec::parse_address(address), options); });
    EXPECT_EQ(refused.fault(), sec::Fault::NewerSchema) << address;
    EXPECT_THAT(refused.what(), HasSubstr("made by a newer program (revision " + newer));
  }
  EXPECT_EQ(sectest::error_of([&] {
              sec::Store::open(place->address(), sectest::test_options());
            }).fault(),
            sec::Fault::NewerSchema);
  EXPECT_EQ(c.one("SELECT fingerprint FROM ordav_api.api_version()"), "later");
}

// The functions' schema and the roles belong to the database: a second store in another
// of its schemas is refused, and nothing of it is made.
TEST_F(ApiSchema, ASecondStoreInTheSameDatabaseIsRefused) {
  ASSERT_EQ(sectest::raw_sql(*place, "CREATE SCHEMA second"), "");
  const auto refused = sectest::error_of([&] {
    sec::Store::open(place->address() + " options='-csearch_path=second'", sectest::test_options());
  });
  EXPECT_EQ(refused.fault(), sec::Fault::Conflict);
  EXPECT_THAT(refused.what(), HasSubstr("holds a store already (in the schema public)"));
  Catalogue c(place->address());
  EXPECT_EQ(c.one("SELECT count(*) FROM pg_tables WHERE schemaname = 'second'"), "0");
}

// Roles are the whole cluster's: each database's are its own, whatever its name.
TEST(ApiSchemaRoles, NamesCarryTheDatabaseAndFitPostgreSQL) {
  using sec::api_schema::role_names;
  EXPECT_EQ(
      role_names("payroll", {}),
      (sec::StoreRoles{"ordav_payroll_owner", "ordav_payroll_desktop", "ordav_payroll_admin"}));
  const std::string long_a(60, 'a');
  const std::string long_b = std::string(59, 'a') + "b";
  for (const std::string& database :
       {long_a, long_b, std::string("Nómina 2026"), std::string("x\"; DROP ROLE y; --")}) {
    const sec::StoreRoles r = role_names(database, {});
    for (const std::string& name : {r.owner, r.desktop, r.admin}) {
      EXPECT_LE(name.size(), sec::api_schema::kRoleNameLimit) << name;
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
          << name;
    }
  }
  EXPECT_NE(role_names(long_a, {}).owner, role_names(long_b, {}).owner);
  EXPECT_NE(role_names("Payroll", {}).owner, role_names("payroll", {}).owner);
  EXPECT_EQ(role_names("Nómina 2026", {}).desktop.rfind("ordav_n_mina_2026_", 0), 0u);

  EXPECT_EQ(role_names("payroll", {"", "desktops", ""}).desktop, "desktops");
  for (const sec::StoreRoles& bad :
       {sec::StoreRoles{"", "", std::string(64, 'x')}, sec::StoreRoles{"pg_owner", "", ""},
        sec::StoreRoles{"", "a\nb", ""}, sec::StoreRoles{"same", "same", ""}}) {
    EXPECT_EQ(sectest::error_of([&] { role_names("payroll", bad); }).fault(), sec::Fault::BadInput);
  }
}

// A database whose name must be quoted, roles the office chose, and a role without
// CREATEROLE that owns its database: each made, or refused whole, as it should.
TEST(ApiSchemaRoles, ChosenNamesOddDatabasesAndAMigratorWithoutCreateRole) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  const std::string socket = sectest::pg_socket_dir();
  const std::string odd = "Nómina \"2026\" " + std::to_string(::getpid());
  sectest::pg_admin("CREATE DATABASE \"" + std::string("Nómina \"\"2026\"\" ") +
                    std::to_string(::getpid()) + "\"");
  const sec::StoreRoles chosen{"", "nomina_desktops_" + std::to_string(::getpid()), ""};
  sec::OpenOptions options = sectest::test_options();
  options.roles = chosen;
  const std::string address =
      "host=" + socket + " user=ordav dbname='Nómina \"2026\" " + std::to_string(::getpid()) + "'";
  sec::Store::open(address, options)
      ->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());
  const sec::StoreRoles made = sec::api_schema::role_names(odd, chosen);
  {
    Catalogue c(address);
    EXPECT_EQ(c.one("SELECT string_agg(role_name, ',' ORDER BY purpose) FROM store_roles"),
              made.admin + "," + made.desktop + "," + made.owner);
    EXPECT_EQ(c.one("SELECT count(*) FROM pg_roles WHERE rolname IN ($1, $2, $3)",
                    {made.owner, made.desktop, made.admin}),
              "3");
  }
  std::string quoted_db = "\"Nómina \"\"2026\"\" " + std::to_string(::getpid()) + "\"";
  sectest::pg_admin("DROP DATABASE " + quoted_db + " WITH (FORCE)");
  sectest::pg_admin("DROP ROLE \"" + made.admin + "\", \"" + made.desktop + "\", \"" + made.owner +
                    "\"");

  // A role that owns its database but may not make roles: told so, nothing made.
  const std::string role = "no_createrole_" + std::to_string(::getpid());
  sectest::pg_admin("CREATE ROLE " + role + " LOGIN");
  sectest::pg_admin("CREATE DATABASE " + role + " OWNER " + role);
  const std::string as_role = "host=" + socket + " dbname=" + role + " user=" + role;
  const auto refused =
      sectest::error_of([&] { sec::Store::open(as_role, sectest::test_options()); });
  EXPECT_EQ(refused.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(refused.what(), HasSubstr("needs CREATEROLE"));
  {
    Catalogue c(as_role);
    EXPECT_EQ(c.one("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0")
        << "the store is made whole or not at all";
  }
  sectest::pg_admin("DROP DATABASE " + role + " WITH (FORCE)");
  sectest::pg_admin("DROP ROLE " + role);
}

}  // namespace
