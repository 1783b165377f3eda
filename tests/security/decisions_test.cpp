// The decision rules as one table of cases, asked of both back ends, both as a
// signed-in user's loaded decisions and through explain; and the small pieces the
// rules stand on (names, patterns, addresses).
#include <gtest/gtest.h>

#include "security/audit.h"
#include "security/decisions.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using sec::Effect;
using sec::Rights;
using sec::Subject;

// One store holding every shape of rule the table needs.
void populate(sec::Store& store) {
  const sec::Actor a = sectest::tester();
  store.add_application({"CORVENA", "Version 2.1"}, a);
  store.add_application({"OTRA", ""}, a);
  for (const char* g : {"OPER", "ADM", "VIS"}) store.add_group({g, ""}, a);
  store.add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
  store.add_user({"beto", "OPER", "contrasena-beto", false, false}, a);
  store.add_user({"carla", "ADM", "contrasena-carla", false, false}, a);
  store.add_user({"dora", "", "contrasena-dora", false, false}, a);
  store.add_user({"eva", "VIS", "contrasena-eva", false, false}, a);
  store.set_disabled("eva", true, a);
  auto allow = [&](const char* app, Subject s, const char* proc, const char* rights) {
    store.set_rule({app, std::move(s), proc, Effect::Allow, Rights::from_digits(rights)}, a);
  };
  auto deny = [&](const char* app, Subject s, const char* proc) {
    store.set_rule({app, std::move(s), proc, Effect::Deny, {}}, a);
  };
  allow("CORVENA", Subject::everyone(), "Ordav:TreeApp", "0001");
  allow("CORVENA", Subject::everyone(), "HILN:*", "0001");
  deny("CORVENA", Subject::everyone(), "JORAP");
  allow("*", Subject::everyone(), "AYUDASDELSISTEMA", "0000");
  allow("CORVENA", Subject::group("OPER"), "Ordav:TreeApp", "1100");
  allow("CORVENA", Subject::group("OPER"), "JORAP", "1000");
  allow("CORVENA", Subject::group("OPER"), "PELUN:*", "1110");
  deny("CORVENA", Subject::group("OPER"), "Pelun:BrwLMT");
  allow("*", Subject::group("OPER"), "Fesh:SlcEMP", "0100");
  allow("CORVENA", Subject::group("OPER"), "Fesh:SlcEMP", "1000");
  deny("CORVENA", Subject::user("beto"), "JORAP");
  allow("CORVENA", Subject::user("beto"), "PELUN:BRWLMT", "1111");
  allow("*", Subject::group("ADM"), "*", "1110");
  deny("CORVENA", Subject::group("ADM"), "HILN:GENAYUDA");
  allow("CORVENA", Subject::user("eva"), "*", "1111");  // disabled: never counts
}

struct Case {
  const char* user;
  const char* application;
  const char* procedure;
  bool allowed;
  const char* rights;   // of the deciding allow
  const char* decider;  // "group:OPER allow", "" when no rule decided
  sec::Reason reason;
};

const Case kCases[] = {
    // the group's rule beats everyone's
    {"ana", "CORVENA", "Ordav:TreeApp", true, "1100", "group:OPER allow", sec::Reason::Rule},
    // names as the panel compares them: case-blind, trailing spaces and padding ignored
    {"ANA  ", "corvena     ", "ordav:treeapp  ", true, "1100", "group:OPER allow",
     sec::Reason::Rule},
    // ... but a leading space is part of the name
    {" ana", "CORVENA", "Ordav:TreeApp", false, "0000", "", sec::Reason::UnknownUser},
    // a user of no group: everyone's rules only
    {"dora", "CORVENA", "Ordav:TreeApp", true, "0001", "everyone allow", sec::Reason::Rule},
    {"dora", "CORVENA", "JORAP", false, "0000", "everyone deny", sec::Reason::Rule},
    // the group's allow beats everyone's deny; the user's deny beats the group's allow
    {"ana", "CORVENA", "JORAP", true, "1000", "group:OPER allow", sec::Reason::Rule},
    {"beto", "CORVENA", "JORAP", false, "0000", "user:beto deny", sec::Reason::Rule},
    // a prefix pattern; at one level a deny beats the allow, whatever its pattern
    {"ana", "CORVENA", "Pelun:BrwANS", true, "1110", "group:OPER allow", sec::Reason::Rule},
    {"ana", "CORVENA", "PELUN:BRWLMT", false, "0000", "group:OPER deny", sec::Reason::Rule},
    {"beto", "CORVENA", "Pelun:BrwLMT", true, "1111", "user:beto allow", sec::Reason::Rule},
    // nothing matches: refused
    {"dora", "CORVENA", "Pelun:BrwANS", false, "0000", "", sec::Reason::NoRule},
    {"ana", "CORVENA", "PELUN", false, "0000", "", sec::Reason::NoRule},
    // a rule for every application, and a deny of the same level for one
    {"carla", "OTRA", "Pelun:BrwANS", true, "1110", "group:ADM allow", sec::Reason::Rule},
    {"carla", "CORVENA", "Hiln:GenAyuda", false, "0000", "group:ADM deny", sec::Reason::Rule},
    {"dora", "CORVENA", "Hiln:GenAyuda", true, "0001", "everyone allow", sec::Reason::Rule},
    // an allow with no rights at all is still an allow
    {"dora", "OTRA", "AYUDASDELSISTEMA", true, "0000", "everyone allow", sec::Reason::Rule},
    // same level, same pattern: the application's own rule beats the one for all
    {"ana", "CORVENA", "Fesh:SlcEMP", true, "1000", "group:OPER allow", sec::Reason::Rule},
    {"ana", "OTRA", "Fesh:SlcEMP", true, "0100", "group:OPER allow", sec::Reason::Rule},
    // rules of another application do not count
    {"ana", "OTRA", "Ordav:TreeApp", false, "0000", "", sec::Reason::NoRule},
    // unknown and disabled users are refused everything
    {"zoe", "CORVENA", "Ordav:TreeApp", false, "0000", "", sec::Reason::UnknownUser},
    {"eva", "CORVENA", "Ordav:TreeApp", false, "0000", "", sec::Reason::DisabledUser},
};

std::string decider(const sec::Decision& d) {
  if (!d.rule) return "";
  return d.rule->subject.text() + (d.rule->effect == Effect::Allow ? " allow" : " deny");
}

class DecisionTable : public ::testing::TestWithParam<sec::Backend> {};

TEST_P(DecisionTable, EveryCaseDecidesAsTheRulesSay) {
  SKIP_WITHOUT(GetParam());
  sectest::Place place(GetParam());
  auto store = sec::Store::open(place.address(), sectest::test_options());
  populate(*store);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.application + " / " + c.procedure);
    const auto loaded = store->load_decisions(c.user, c.application)->decide(c.procedure);
    EXPECT_EQ(loaded.allowed, c.allowed);
    EXPECT_EQ(loaded.rights.digits(), c.rights);
    EXPECT_EQ(decider(loaded), c.decider);
    EXPECT_EQ(loaded.reason, c.reason);
    const auto explained = store->explain(c.user, c.application, c.procedure);
    EXPECT_EQ(explained.decision.allowed, c.allowed);
    EXPECT_EQ(decider(explained.decision), c.decider);
    EXPECT_EQ(explained.decision.reason, c.reason);
    if (c.reason == sec::Reason::Rule) {
      EXPECT_NE(describe(explained).find(c.decider), std::string::npos) << describe(explained);
      ASSERT_FALSE(explained.matched.empty());
      EXPECT_EQ(explained.matched.front(), *explained.decision.rule);
    }
  }
}

TEST_P(DecisionTable, ExplainSaysWhenNoRuleMatchesAndShowsEveryMatch) {
  SKIP_WITHOUT(GetParam());
  sectest::Place place(GetParam());
  auto store = sec::Store::open(place.address(), sectest::test_options());
  populate(*store);
  const auto none = store->explain("dora", "CORVENA", "Pelun:BrwANS");
  EXPECT_EQ(describe(none), "refused: no rule matches");
  EXPECT_TRUE(none.matched.empty());
  // Three rules match ana's JORAP; the group's allow decides, above everyone's deny.
  const auto all = store->explain_all("ana", "CORVENA", {"JORAP", "Pelun:BrwLMT"});
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(all[0].matched.size(), 2u);
  EXPECT_EQ(all[0].matched[0].subject, Subject::group("OPER"));
  EXPECT_EQ(all[0].matched[1].subject, Subject::everyone());
  EXPECT_EQ(describe(all[1]), "refused by group:OPER deny Pelun:BrwLMT in CORVENA");
  EXPECT_EQ(describe(store->explain("eva", "CORVENA", "JORAP")),
            "refused: user \"eva\" is disabled");
  // The same reasons as the user is told them.
  EXPECT_EQ(sec::refusal_reason(none), "No tiene permiso: ninguna regla se lo permite");
  EXPECT_EQ(sec::refusal_reason(all[1]), "No tiene permiso: la regla del grupo OPER lo deniega");
  EXPECT_EQ(sec::refusal_reason(store->explain("eva", "CORVENA", "JORAP")),
            "No tiene permiso: su usuario está deshabilitado");
  EXPECT_EQ(sec::refusal_reason(all[0]), "");
  try {
    store->explain("ana", "NADA", "JORAP");
    ADD_FAILURE() << "an unknown application was explained";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::NotFound);
  }
}

TEST_P(DecisionTable, ControlSecurityAnswersFromItsRowsAndUnchangedWithout) {
  SKIP_WITHOUT(GetParam());
  sectest::Place place(GetParam());
  auto store = sec::Store::open(place.address(), sectest::test_options());
  populate(*store);
  const sec::Actor a = sectest::tester();
  store->define_control_security(
      {"CORVENA", "Ordav:TreeApp", true, "OPER", {{"?Button7", '1', 'D'}, {"?Button4", '1', ' '}}},
      a);
  store->set_control_rule({"CORVENA", "Ordav:TreeApp", "?Button8", "ADM", '2', 'D'}, a);
  store->set_procedure_security({"OTRA", "Ordav:TreeApp", false}, a);
  const auto ana = store->load_decisions("ana", "CORVENA");
  EXPECT_EQ(ana->procedure_security("ORDAV:TREEAPP "), "1");
  EXPECT_EQ(ana->procedure_security("Pelun:BrwANS"), "");
  struct {
    const char* control;
    const char* group;
    const char* answer;
  } const cases[] = {{"?Button7", "OPER", "1D"}, {"?BUTTON7 ", "oper", "1D"},
                     {"?Button4", "OPER", "1 "}, {"?Button8", "ADM ", "2D"},
                     {"?Button8", "OPER", "  "}, {"?Button1", "OPER", "  "}};
  for (const auto& c : cases) {
    const auto answer = ana->control("Ordav:TreeApp", c.control, c.group);
    EXPECT_EQ(std::string(answer.data(), 2), c.answer) << c.control << " " << c.group;
  }
  EXPECT_EQ(store->load_decisions("ana", "OTRA")->procedure_security("Ordav:TreeApp"), "0");
  // A setting of two spaces takes the row away again.
  store->define_control_security(
      {"CORVENA", "Ordav:TreeApp", true, "OPER", {{"?Button7", ' ', ' '}}}, a);
  EXPECT_EQ(store->list_control_rules("CORVENA", "Ordav:TreeApp").size(), 2u);
}

// The console's grid saves cells of several groups as one change: all of it, or
// (a group that does not exist) none of it.
TEST_P(DecisionTable, AChangeOfSeveralGroupsIsWrittenWholeOrNotAtAll) {
  SKIP_WITHOUT(GetParam());
  sectest::Place place(GetParam());
  auto store = sec::Store::open(place.address(), sectest::test_options());
  populate(*store);
  const sec::Actor a = sectest::tester();
  store->set_control_rule({"CORVENA", "Ordav:TreeApp", "?Button8", "VIS", '1', ' '}, a);
  sec::ControlSecurityChange change{"CORVENA", "Ordav:TreeApp", true, "", {}};
  change.controls = {{"?Button7", '1', 'D', "OPER"},
                     {"?Button7", '2', 'D', "ADM"},
                     {"?Button8", ' ', ' ', "vis"},
                     {"?Button4", '1', ' ', "NULO"}};
  EXPECT_EQ(sectest::error_of([&] { store->define_control_security(change, a); }).fault(),
            sec::Fault::NotFound);
  EXPECT_EQ(store->list_control_rules("CORVENA", "Ordav:TreeApp").size(), 1u);
  EXPECT_TRUE(store->list_procedure_security("CORVENA").empty());

  change.controls.pop_back();
  store->define_control_security(change, a);
  const auto ana = store->load_decisions("ana", "CORVENA");
  EXPECT_EQ(ana->procedure_security("Ordav:TreeApp"), "1");
  struct {
    const char* control;
    const char* group;
    const char* answer;
  } const cases[] = {
      {"?Button7", "OPER", "1D"}, {"?Button7", "ADM", "2D"}, {"?Button8", "VIS", "  "}};
  for (const auto& c : cases) {
    const auto answer = ana->control("Ordav:TreeApp", c.control, c.group);
    EXPECT_EQ(std::string(answer.data(), 2), c.answer) << c.control << " " << c.group;
  }
  const auto audit = store->query_audit({"", sec::audit::kControlSecuritySet, "", 1});
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].detail.find("?Button7 for group ADM \"2D\""), std::string::npos)
      << audit[0].detail;
}

ORDAV_BOTH_BACKENDS(DecisionTable);

TEST(Names, PatternsMatchWholeNamesOrPrefixes) {
  struct {
    const char* pattern;
    const char* key;
    bool matches;
  } const cases[] = {{"*", "ANYTHING", true},
                     {"PELUN:*", "PELUN:BRWANS", true},
                     {"pelun:*", "PELUN:", true},
                     {"PELUN:*", "PELUN", false},
                     {"PELUN:BRWANS", "PELUN:BRWANSF", false},
                     {"Pelun:BrwANS ", "PELUN:BRWANS", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(sec::pattern_matches(c.pattern, c.key), c.matches) << c.pattern << " " << c.key;
  }
}

TEST(Addresses, ChooseTheBackEndAndNeverShowAPassword) {
  struct {
    const char* text;
    sec::Backend backend;
    const char* display;
  } const cases[] = {
      {"/var/lib/ordav/security.db", sec::Backend::SQLite, "/var/lib/ordav/security.db"},
      {"sqlite:rel/s.db", sec::Backend::SQLite, "rel/s.db"},
      {"./a=b.db", sec::Backend::SQLite, "./a=b.db"},
      // What libpq reads, shown in keyword form without what libpq marks secret.
      {"postgresql://ana:secreto@db.local:5432/ordav", sec::Backend::PostgreSQL,
       "host=db.local port=5432 dbname=ordav user=ana"},
      {"postgres://db/ordav?sslmode=require&password=secreto", sec::Backend::PostgreSQL,
       "host=db dbname=ordav sslmode=require"},
      {"host=/tmp dbname=ordav password=secreto user=ana", sec::Backend::PostgreSQL,
       "host=/tmp dbname=ordav user=ana"},
      {"dbname=ordav password='se creto'", sec::Backend::PostgreSQL, "dbname=ordav"},
      // Spellings a hand-written reader missed: a "?" in the user info, a %-escaped
      // keyword, an escaped space, a dbname that is itself an address, the key's password.
      {"postgresql://ana:se?creto@db/ordav", sec::Backend::PostgreSQL,
       "host=db dbname=ordav user=ana"},
      {"postgresql://db/ordav?%70assword=secreto", sec::Backend::PostgreSQL,
       "host=db dbname=ordav"},
      {"host=db password=se\\ creto dbname=ordav", sec::Backend::PostgreSQL,
       "host=db dbname=ordav"},
      {"host=db dbname='postgresql://ana:secreto@db2/x'", sec::Backend::PostgreSQL,
       "host=db dbname='host=db2 dbname=x user=ana'"},
      {"host=db dbname='user=ana password=secreto'", sec::Backend::PostgreSQL,
       "host=db dbname=user=ana"},
      {"host=db sslkey=/k sslpassword=secreto", sec::Backend::PostgreSQL, "host=db sslkey=/k"},
      {"host=db application_name='o\\'dav nav'", sec::Backend::PostgreSQL,
       "host=db application_name='o\\'dav nav'"},
  };
  for (const auto& c : cases) {
    const auto address = sec::parse_address(c.text);
    EXPECT_EQ(address.backend, c.backend) << c.text;
    EXPECT_EQ(address.display(), c.display) << c.text;
    EXPECT_EQ(address.display().find("secreto"), std::string::npos);
    EXPECT_EQ(address.display().find("creto"), std::string::npos);
  }
  EXPECT_NE(sec::parse_address("").target.find("ordav/security.db"), std::string::npos);
  // Refused before anything shows them: a control character, raw or %-escaped, a
  // text libpq cannot read (whose libpq message would quote it), and one that starts
  // like a PostgreSQL address in neither of its forms (not a file of that name).
  for (const char* bad : {"bad\naddress", "postgresql://db/ordav?application_name=a%0Ab", "a=b.db",
                          "host=db password='secreto", "host=db passwordsecreto",
                          "postgresql:host=db dbname=ordav", "postgres:/db"}) {
    try {
      sec::parse_address(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const sec::StoreError& e) {
      EXPECT_EQ(e.fault(), sec::Fault::BadInput) << bad;
      EXPECT_EQ(std::string(e.what()).find("creto"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
