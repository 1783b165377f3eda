// A store made before the procedures asked about themselves: opening it adds, per
// application, an allow for everyone of each procedure the panel started without
// asking, where no rule for everyone matches it yet, and audits each one. A new
// store gets none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "security/audit.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

// Runs one statement on the store behind the program's back.
void exec(sec::Backend backend, const std::string& address, const std::string& sql) {
  ASSERT_EQ(sectest::raw_sql(backend, address, sql), "");
}

std::vector<std::string> everyone_allows(sec::Store& store) {
  std::vector<std::string> out;
  for (const sec::Rule& r : store.list_rules()) {
    if (r.subject.kind == sec::SubjectKind::Everyone && r.effect == sec::Effect::Allow)
      out.push_back(r.procedure + " " + r.rights.digits());
  }
  std::sort(out.begin(), out.end());
  return out;
}

using Migration = sectest::PlaceTest;

TEST_P(Migration, AStoreOfVersionTwoKeepsWhatThePanelStartedWithoutAsking) {
  const sec::Actor a = sectest::tester();
  {
    auto store = new_store();
    store->add_group({"OPER", "Operadores"}, a);
    store->add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
    store->add_user({"dora", "", "contrasena-dora", false, false}, a);
    store->set_rule({"CORVENA", sec::Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow,
                     sec::Rights::from_digits("1100")},
                    a);
    // Rules for everyone that already decide: a deny, and a prefix.
    store->set_rule({"CORVENA", sec::Subject::everyone(), "Pelun:BrwLMT", sec::Effect::Deny, {}},
                    a);
    store->set_rule({"*", sec::Subject::everyone(), "BRASK:*", sec::Effect::Allow,
                     sec::Rights::from_digits("0001")},
                    a);
    // A user's own rule is not everyone's: it still decides for her alone.
    store->set_rule({"CORVENA", sec::Subject::user("ana"), "Fesh:SlcEMP", sec::Effect::Deny, {}},
                    a);
    EXPECT_EQ(everyone_allows(*store), std::vector<std::string>{"BRASK:* 0001"});
  }
  // Back to version 2: what later versions added goes too.
  exec(GetParam(), place->address(),
       sectest::undo_audit_chain(GetParam()) +
           "DROP TABLE option_marks; DROP TABLE option_aliases; UPDATE store_info SET "
           "schema_version = 2");

  auto store = sec::Store::open(place->address());
  const std::vector<std::string> added = {
      "BRASK:* 0001",       "Dulvo:BrwBAT 1110", "Fesh:SlcEMP 1110",   "Pelun:BrwANS 1110",
      "Pelun:BrwANSF 1110", "Pelun:SlcANS 1110", "Pelun:SlcANSF 1110", "Pelun:WinAnalisis 1110",
  };
  EXPECT_EQ(everyone_allows(*store), added);
  EXPECT_FALSE(store->explain("dora", "CORVENA", "Pelun:BrwLMT").decision.allowed);
  EXPECT_TRUE(store->explain("dora", "CORVENA", "Fesh:SlcEMP").decision.allowed);
  EXPECT_FALSE(store->explain("ana", "CORVENA", "Fesh:SlcEMP").decision.allowed);
  const auto answer = store->explain("ana", "CORVENA", "PELUN:BRWANS").decision;
  EXPECT_TRUE(answer.allowed);
  EXPECT_EQ(answer.rights.digits(), "1110");

  sec::AuditFilter f;
  f.action = sec::audit::kRuleMigrated;
  const auto audited = store->query_audit(f);
  ASSERT_EQ(audited.size(), added.size() - 1);
  for (const sec::AuditEntry& e : audited) {
    EXPECT_EQ(e.application, "CORVENA");
    EXPECT_EQ(e.origin, "schema migration 3");
  }
  store.reset();

  // Once is enough: opening again adds nothing.
  store = sec::Store::open(place->address());
  EXPECT_EQ(store->query_audit(f).size(), added.size() - 1);
}

TEST_P(Migration, ANewStoreGetsNoneOfThem) {
  auto store = new_store();
  EXPECT_TRUE(everyone_allows(*store).empty());
  sec::AuditFilter f;
  f.action = sec::audit::kRuleMigrated;
  EXPECT_TRUE(store->query_audit(f).empty());
  EXPECT_TRUE(store->explain("admin", "CORVENA", "Pelun:BrwLMT").decision.allowed);
}

ORDAV_BOTH_BACKENDS(Migration);

}  // namespace
