// A store whose keys folded ASCII alone: opening it makes every key beyond ASCII anew,
// in every table that keeps one, so "núñez" finds "NÚÑEZ" and the audit trail still
// verifies; two names that become one stop the migration, naming both, with the
// store as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/audit.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using sectest::raw_rows;
using sectest::raw_sql;

// SQL that changes the audit trail behind its append-only trigger.
std::string rekey_audit_update(sec::Backend backend, const std::string& update) {
  if (backend == sec::Backend::SQLite) {
    return "DROP TRIGGER audit_no_update; " + update +
           "; CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit BEGIN SELECT "
           "RAISE(ABORT, 'the audit trail is append-only'); END;";
  }
  return "ALTER TABLE audit DISABLE TRIGGER audit_no_change; " + update +
         "; ALTER TABLE audit ENABLE TRIGGER audit_no_change;";
}

// Back to version 10: on PostgreSQL, functions of an older program's, whose key folds
// ASCII alone, and no table of folds.
std::string rekey_back_to_ten(sec::Backend backend) {
  std::string sql = "UPDATE store_info SET schema_version = 10;";
  if (backend == sec::Backend::PostgreSQL) {
    sql +=
        "CREATE OR REPLACE FUNCTION ordav_api._key(name text) RETURNS text LANGUAGE sql "
        "IMMUTABLE STRICT SECURITY DEFINER AS $$ SELECT translate(rtrim(name, ' '), "
        "'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') $$; DROP TABLE name_folds;"
        "CREATE OR REPLACE FUNCTION ordav_api.api_version() RETURNS TABLE (revision integer, "
        "fingerprint text) LANGUAGE sql SECURITY DEFINER AS $$ SELECT 1, 'older'::text $$;";
  }
  return sql;
}

std::string rekey_one(const sectest::Place& place, const std::string& query) {
  const auto rows = raw_rows(place, query);
  return rows.empty() ? "(none)" : rows.front();
}

using Rekey = sectest::PlaceTest;

TEST_P(Rekey, KeysBeyondAsciiAreMadeAnewInEveryTable) {
  const sec::Actor a = sectest::tester();
  {
    auto store = new_store("AÑO");
    store->add_group({"ÑOÑO", "Niños"}, a);
    store->add_user({"NÚÑEZ", "ÑOÑO", "contrasena-nunez", false, false}, a);
    store->set_rule({"AÑO", sec::Subject::user("NÚÑEZ"), "Pelun:BrwÁRBOL", sec::Effect::Allow,
                     sec::Rights::from_digits("1100")},
                    a);
    store->set_rule({"AÑO", sec::Subject::group("ÑOÑO"), "PELUN:Á*", sec::Effect::Deny, {}}, a);
    store->set_procedure_security({"AÑO", "Pelun:BrwÁRBOL", true}, a);
  }
  // What version 10 kept: each key its name with only a-z upper-cased.
  ASSERT_EQ(
      raw_sql(*place,
              "UPDATE applications SET code_key = 'AÑO';"
              "UPDATE user_groups SET code_key = 'ÑOÑO' WHERE code = 'ÑOÑO';"
              "UPDATE users SET name_key = 'NÚÑEZ' WHERE name = 'NÚÑEZ';"
              "UPDATE rules SET proc_key = 'PELUN:BRWÁRBOL' WHERE proc_name = 'Pelun:BrwÁRBOL';"
              "UPDATE rules SET proc_key = 'PELUN:Á*' WHERE proc_name = 'PELUN:Á*';"
              "UPDATE procedure_security SET proc_key = 'PELUN:BRWÁRBOL';"
              "INSERT INTO unknown_names (name_key, failed_attempts, locked, last_at) VALUES "
              "('ÁNGEL', 2, 0, '2026-12-24T10:00:00.000Z'), "
              "('áNGEL', 3, 1, '2026-12-24T11:00:00.000Z');" +
                  rekey_audit_update(GetParam(),
                                     "UPDATE audit SET user_key = 'NÚÑEZ' WHERE "
                                     "user_name = 'NÚÑEZ'") +
                  rekey_back_to_ten(GetParam())),
      "");

  auto store = sec::Store::open(place->address());
  EXPECT_EQ(store->schema_version(), sec::kSchemaVersion);
  EXPECT_EQ(rekey_one(*place, "SELECT name_key FROM users WHERE name = 'NÚÑEZ'"), "NúñEZ");
  EXPECT_EQ(rekey_one(*place, "SELECT code_key FROM applications"), "AñO");
  EXPECT_EQ(rekey_one(*place, "SELECT count(*) FROM unknown_names"), "1");
  // Every spelling finds them: the user, the group, the application, the rules.
  const auto allowed = store->explain("núñez", "año", "pelun:brwárbol").decision;
  EXPECT_TRUE(allowed.allowed);
  EXPECT_EQ(allowed.rights.digits(), "1100");
  const auto refused = store->explain("Núñez", "AÑO", "Pelun:ácaro").decision;
  ASSERT_TRUE(refused.rule.has_value());
  EXPECT_EQ(refused.rule->procedure, "PELUN:Á*");       // the group's deny, by its prefix
  EXPECT_FALSE(store->find_user("nuñez").has_value());  // an accent still counts
  ASSERT_TRUE(store->find_user("NúÑeZ").has_value());
  EXPECT_EQ(store->find_user("NúÑeZ")->group, "ÑOÑO");
  EXPECT_EQ(store->load_decisions("núñez", "año")->procedure_security("PELUN:BRWÁRBOL"), "1");

  // The trail: found by any spelling of the name, still a whole chain, and the
  // migration's own entry says what it changed.
  sec::AuditFilter by_user;
  by_user.user = "núñez";
  EXPECT_FALSE(store->query_audit(by_user).empty());
  EXPECT_TRUE(store->verify_audit().ok()) << store->verify_audit().why;
  sec::AuditFilter rekeyed;
  rekeyed.action = sec::audit::kNamesRekeyed;
  const auto entries = store->query_audit(rekeyed);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].origin, "schema migration 11");
  EXPECT_NE(entries[0].detail.find("users 1"), std::string::npos) << entries[0].detail;
  EXPECT_NE(entries[0].detail.find("rules 2"), std::string::npos) << entries[0].detail;
  EXPECT_NE(entries[0].detail.find("unknown_names 1"), std::string::npos) << entries[0].detail;

  if (GetParam() == sec::Backend::PostgreSQL) {
    // The server keys as the program does, for what its functions look up.
    EXPECT_EQ(rekey_one(*place, "SELECT ordav_api._key('ÑÚÑEZ  ')"), "ñúñEZ");
    EXPECT_EQ(rekey_one(*place, "SELECT count(*) > 1000 FROM name_folds"), "t");
  }
  store.reset();
  store = sec::Store::open(place->address());  // once is enough
  EXPECT_EQ(store->query_audit(rekeyed).size(), 1u);
}

TEST_P(Rekey, TwoNamesThatBecomeOneStopItNamingBothAndChangeNothing) {
  const sec::Actor a = sectest::tester();
  {
    auto store = new_store();
    store->add_user({"josé", "", "contrasena-jose", false, false}, a);
    store->add_user({"otro", "", "contrasena-otro", false, false}, a);
  }
  // Version 10 told "josé" (key "JOSé") from "JOSÉ" (key "JOSÉ").
  ASSERT_EQ(
      raw_sql(*place, "UPDATE users SET name = 'JOSÉ', name_key = 'JOSÉ' WHERE name = 'otro';" +
                          rekey_back_to_ten(GetParam())),
      "");
  const std::vector<std::string> before =
      raw_rows(*place, "SELECT name, name_key FROM users ORDER BY id");
  const std::string trail = rekey_one(*place, "SELECT count(*) FROM audit");

  const sec::StoreError e =
      sectest::error_of([&] { sec::Store::open(place->address(), sectest::test_options()); });
  EXPECT_EQ(e.fault(), sec::Fault::Conflict);
  const std::string message = e.what();
  EXPECT_NE(message.find("the users \"josé\" and \"JOSÉ\" are one name now"), std::string::npos)
      << message;
  EXPECT_NE(message.find("nothing in it was changed"), std::string::npos) << message;
  EXPECT_NE(message.find("export it with the program that made it"), std::string::npos) << message;

  EXPECT_EQ(rekey_one(*place, "SELECT schema_version FROM store_info"), "10");
  EXPECT_EQ(raw_rows(*place, "SELECT name, name_key FROM users ORDER BY id"), before);
  EXPECT_EQ(rekey_one(*place, "SELECT count(*) FROM audit"), trail);
  // The trail is append-only still: the migration's way past its trigger went back.
  EXPECT_NE(raw_sql(*place, "UPDATE audit SET user_key = 'X'"), "");
}

ORDAV_BOTH_BACKENDS(Rekey);

}  // namespace
