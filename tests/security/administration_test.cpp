// What the administration tool does through the library: bad input is refused with
// the store untouched, every change is audited, an export imports back exactly, an
// import is checked whole, and the audit trail cannot be rewritten. As the store's
// owner on each back end, and on PostgreSQL as the administration tool runs there: a
// login of the store's administration role alone, signed in as an administrator,
// through the store's functions.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "security/audit.h"
#include "security/store.h"
#include "security/transfer.h"
#include "tests/security/support.h"

namespace {

using sec::Subject;

// How a case reaches the store: as its owner on each back end, or on PostgreSQL
// through the functions (the server then checks and records everything; the actor of
// a change is the session's user).
enum class Way { SQLite, PostgreSQL, Functions };

class Administration : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(backend());
    place = std::make_unique<sectest::Place>(backend());
    owner = sectest::open_first_store(*place);
    const sec::Actor a = sectest::tester();
    owner->add_user({"ana", "OPER", "contrasena-ana", false, true}, a);
    owner->set_rule({"CORVENA", Subject::group("OPER"), "Pelun:*", sec::Effect::Allow,
                     sec::Rights::from_digits("1010")},
                    a);
    owner->set_rule({"*", Subject::user("ana"), "JORAP", sec::Effect::Deny, {}}, a);
    owner->define_control_security(
        {"CORVENA", "Ordav:TreeApp", true, "OPER", {{"?Button7", '1', 'D'}}}, a);
    store = owner.get();
    if (functions()) {
      client = sec::Store::open(place->login("admin"), sectest::client_options());
      store = client.get();
      sign_in_administrator();
    }
  }
  sec::Backend backend() const {
    return GetParam() == Way::SQLite ? sec::Backend::SQLite : sec::Backend::PostgreSQL;
  }
  bool functions() const { return GetParam() == Way::Functions; }
  // Through the functions a sign-in of anyone (even one that fails) ends the
  // administrator's session: this begins it again, for `application`.
  void sign_in_administrator(const std::string& application = "CORVENA") {
    if (!functions()) return;
    ASSERT_EQ(
        client->sign_in("admin", sectest::kAdminPassword, application, sectest::tester()).outcome,
        sec::SignInOutcome::SignedIn);
  }
  // Who the trail names as the actor of a change made as `given`.
  std::string actor_of(const sec::Actor& given) const { return functions() ? "admin" : given.who; }
  // Is `origin` the trail's for a change made from `given`? Through the functions the
  // server puts the database role first.
  bool from(const std::string& origin, const std::string& given) const {
    return functions() ? origin.ends_with(" " + given) : origin == given;
  }
  // Runs raw SQL beside the library, as another program would.
  bool raw(const std::string& statement) { return sectest::raw_sql(*place, statement).empty(); }

  std::unique_ptr<sectest::Place> place;
  std::unique_ptr<sec::Store> owner, client;
  sec::Store* store = nullptr;  // the owner's, or the signed-in administrator's
};

TEST_P(Administration, BadInputIsRefusedAndTheStoreIsUntouched) {
  const sec::Actor a = sectest::tester();
  const sec::Contents before = store->export_contents();
  struct Case {
    const char* what;
    std::function<void()> act;
    sec::Fault fault;
  };
  // Adding a user or a group of these names.
  const auto adding_user = [&](const std::string& name, const char* group) {
    return [&, name, group] { store->add_user({name, group, "contrasena-x", false, false}, a); };
  };
  const auto adding_group = [&](const char* code, const char* name) {
    return [&, code, name] { store->add_group({code, name}, a); };
  };
  const Case cases[] = {
      {"overlong user", adding_user(std::string(31, 'u'), ""), sec::Fault::BadInput},
      {"control character", adding_user("ana\tx", ""), sec::Fault::BadInput},
      {"blank group", adding_group("   ", ""), sec::Fault::BadInput},
      {"overlong group", adding_group("GRUPO", ""), sec::Fault::BadInput},
      {"overlong application",
       [&] {
         store->add_application({"APLICACIONLARGA", ""}, a);
       },
       sec::Fault::BadInput},
      {"unknown group", adding_user("beto", "NADA"), sec::Fault::NotFound},
      {"existing user", adding_user("ANA", ""), sec::Fault::Conflict},
      {"unknown subject",
       [&] {
         store->set_rule({"CORVENA", Subject::user("nadie"), "X", sec::Effect::Allow, {}}, a);
       },
       sec::Fault::NotFound},
      {"unknown application",
       [&] {
         store->set_rule({"NADA", Subject::everyone(), "X", sec::Effect::Allow, {}}, a);
       },
       sec::Fault::NotFound},
      {"star inside a pattern",
       [&] {
         store->set_rule({"CORVENA", Subject::everyone(), "PE*UN", sec::Effect::Allow, {}}, a);
       },
       sec::Fault::BadInput},
      {"control character in an SCC",
       [&] {
         store->set_control_rule({"CORVENA", "Ordav:TreeApp", "?Button1", "OPER", '\n', 'D'}, a);
       },
       sec::Fault::BadInput},
      {"group still in use", [&] { store->remove_group("OPER", a); }, sec::Fault::Conflict},
      {"second first administrator",
       [&] {
         store->initialize({"otro", "contrasena-otro", "ADM", "CORVENA", ""}, a);
       },
       sec::Fault::Conflict},
      {"unknown user to unlock", [&] { store->unlock_user("nadie", a); }, sec::Fault::NotFound},
      // Latin-1 bytes, as a terminal set to ISO-8859-1 types them.
      {"user name not UTF-8", adding_user("Jos\xE9", ""), sec::Fault::BadInput},
      // A character the session's Latin-1 lacks, in a name that would reach it.
      {"user name beyond Latin-1", adding_user("Łukasz", ""), sec::Fault::BadInput},
      {"group code beyond Latin-1", adding_group("ΩΨ", "Griegos"), sec::Fault::BadInput},
      {"group name not UTF-8", adding_group("OPX", "Operaci\xF3n"), sec::Fault::BadInput},
      {"truncated sequence in a version text",
       [&] { store->set_version_text("CORVENA", "Versi\xC3", a); }, sec::Fault::BadInput},
      {"overlong encoding of a slash in a procedure",
       [&] {
         store->set_procedure_security({"CORVENA", "Pelun:\xC0\xAF", true}, a);
       },
       sec::Fault::BadInput},
      {"bad time filter",
       [&] {
         store->query_audit({"", "", "ayer'; DROP TABLE audit", 0});
       },
       sec::Fault::BadInput},
  };
  for (const Case& c : cases) {
    try {
      c.act();
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const sec::StoreError& e) {
      EXPECT_EQ(e.fault(), c.fault) << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what;
    }
  }
  const sec::Contents after = store->export_contents();
  EXPECT_EQ(after.rules, before.rules);
  EXPECT_EQ(after.users.size(), before.users.size());
  EXPECT_EQ(after.groups.size(), before.groups.size());
  EXPECT_EQ(after.audit.size(), before.audit.size());
}

// Bytes that are not UTF-8 never reach the store, whichever way they come: a name
// typed at a sign-in is nobody's and is audited escaped, as is an audit entry's text,
// so the trail stays readable and the store exports.
TEST_P(Administration, TextThatIsNotUtf8IsEscapedInTheAuditAndTheStoreStillExports) {
  const auto result = store->sign_in("Jos\xE9", "contrasena-x", "CORVENA", sectest::tester());
  EXPECT_EQ(result.outcome, sec::SignInOutcome::WrongCredentials);
  EXPECT_EQ(store->sign_in("admin", "contrasena-admin", "CORVEN\xC1", sectest::tester()).outcome,
            sec::SignInOutcome::UnknownApplication);
  sign_in_administrator();
  const std::size_t signed_again = functions() ? 1 : 0;  // that sign-in's own entry
  store->append_audit({{0, "", "Jos\xE9", "desktop@host", sec::audit::kProcedureStarted, "Jos\xE9",
                        "CORVENA", "Pelun:\xFF", "caf\xE9 \xE2\x82", ""}});
  EXPECT_FALSE(store->load_decisions("Jos\xE9", "CORVENA")->known_user());
  const auto audit = store->query_audit({});
  ASSERT_GE(audit.size(), 3u);
  EXPECT_EQ(audit[audit.size() - 3 - signed_again].user, "Jos\\xE9");
  EXPECT_EQ(audit[audit.size() - 2 - signed_again].application, "CORVEN\\xC1");
  const sec::AuditEntry& last = audit.back();
  EXPECT_EQ(last.actor, functions() ? std::string("admin") : std::string("Jos\\xE9"));
  EXPECT_EQ(last.procedure, "Pelun:\\xFF");
  EXPECT_EQ(last.detail, "caf\\xE9 \\xE2\\x82");
  EXPECT_NO_THROW(sec::transfer::to_json(store->export_contents()));
}

TEST_P(Administration, EveryChangeIsAuditedWithItsActor) {
  const sec::Actor tool{"root", "ordav-admin"};
  store->set_disabled("ana", true, tool);
  store->set_user_group("ana", "", tool);
  EXPECT_TRUE(store->revoke_rule("*", Subject::user("ana"), "jorap", tool));
  EXPECT_FALSE(store->revoke_rule("*", Subject::user("ana"), "jorap", tool));  // nothing left
  store->set_version_text("CORVENA", "Version 2.2", tool);
  const auto mine = store->query_audit({"", "", "", 0});
  std::vector<std::string> actions;
  for (const auto& e : mine) {
    if (from(e.origin, "ordav-admin")) {
      EXPECT_EQ(e.actor, actor_of(tool));
      actions.push_back(e.action);
    }
  }
  EXPECT_EQ(actions,
            (std::vector<std::string>{sec::audit::kUserDisabled, sec::audit::kUserChanged,
                                      sec::audit::kRuleRevoked, sec::audit::kApplicationChanged}));
  const auto latest = store->query_audit({"ana", "", "", 2});
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[1].action, sec::audit::kRuleRevoked);
  EXPECT_EQ(store->query_audit({"", "", "2999-01-01", 0}).size(), 0u);
  EXPECT_EQ(store->query_audit({"", "", "2000-01-01", 0}).size(), mine.size());
  EXPECT_EQ(store->list_users().at(1).group, "");
}

// Pages back through the trail: each page is the latest entries older than the first
// of the page after it, with every combination of filters, and the pages together are
// the whole filtered trail, in order.
TEST_P(Administration, TheTrailPagesBackWithAnyFilters) {
  const sec::Actor tool{"root", "ordav-admin"};
  for (int i = 0; i < 7; ++i) {
    store->set_disabled("ana", i % 2 == 0, tool);
    store->set_version_text("CORVENA", "Version 2." + std::to_string(i), tool);
  }
  struct Case {
    std::string user, action, since;
  };
  for (const Case& c : {Case{"", "", ""}, Case{"ana", "", ""}, Case{"", "application-changed", ""},
                        Case{"ANA", "user-disabled", "2000-01-01"}, Case{"", "", "2999-01-01"}}) {
    SCOPED_TRACE(c.user + "/" + c.action + "/" + c.since);
    const auto whole = store->query_audit({c.user, c.action, c.since, 0});
    std::vector<sec::AuditEntry> paged;
    int64_t before = 0;
    for (int pages = 0; pages < 50; ++pages) {
      sec::AuditFilter filter{c.user, c.action, c.since, 3};
      filter.before_id = before;
      const auto page = store->query_audit(filter);
      ASSERT_LE(page.size(), 3u);
      paged.insert(paged.begin(), page.begin(), page.end());
      if (page.size() < 3) break;
      before = page.front().id;
    }
    ASSERT_EQ(paged.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(paged[i].id, whole[i].id) << i;
  }
  sec::AuditFilter negative;
  negative.before_id = -1;
  EXPECT_THROW(store->query_audit(negative), sec::StoreError);
}

// The export written as the store reads it is the export, to the byte; an import reads
// the configuration of any export and leaves its trail unread, however it looks.
TEST_P(Administration, TheStreamedExportIsTheExportAndAnImportLeavesItsTrailUnread) {
  const sec::Actor tool{"root", "ordav-admin"};
  for (int i = 0; i < 5; ++i) store->set_version_text("CORVENA", "V" + std::to_string(i), tool);
  std::ostringstream streamed;
  sec::transfer::export_json(*store, streamed);
  const sec::Contents whole = store->export_contents();
  ASSERT_GE(whole.audit.size(), 5u);
  EXPECT_EQ(streamed.str(), sec::transfer::to_json(whole));

  nlohmann::json doc = nlohmann::json::parse(streamed.str());
  doc["audit"][0]["at"] = "not a time";
  doc["audit"][1] = {{"anything", {1, 2, {{"deep", true}}}}};
  EXPECT_THROW(sec::transfer::from_json(doc.dump()), sec::StoreError);
  std::istringstream text(doc.dump(2));
  const sec::Contents read = sec::transfer::read_for_import(text);
  EXPECT_TRUE(read.audit.empty());
  EXPECT_EQ(read.users.size(), whole.users.size());
  EXPECT_EQ(read.rules, whole.rules);
  EXPECT_EQ(read.applications.at(0).version_text, "V4");

  // Still JSON throughout, and the trail still a list.
  std::string broken = doc.dump();
  broken.insert(broken.find("\"anything\""), "}");
  std::istringstream not_json(broken);
  EXPECT_THROW(sec::transfer::read_for_import(not_json), sec::StoreError);
  doc["audit"] = "none";
  std::istringstream no_list(doc.dump());
  EXPECT_THROW(sec::transfer::read_for_import(no_list), sec::StoreError);
}

TEST_P(Administration, AnExportImportsBackExactly) {
  const sec::Contents exported = store->export_contents();
  store->add_user({"beto", "OPER", "contrasena-beto", false, false}, sectest::tester());
  store->revoke_rule("CORVENA", Subject::group("OPER"), "PELUN:*", sectest::tester());
  store->import_contents(exported, sectest::tester());
  const sec::Contents again = store->export_contents();
  EXPECT_EQ(again.rules, exported.rules);
  EXPECT_EQ(again.procedures, exported.procedures);
  EXPECT_EQ(again.controls, exported.controls);
  ASSERT_EQ(again.users.size(), exported.users.size());
  for (std::size_t i = 0; i < again.users.size(); ++i) {
    EXPECT_EQ(again.users[i].user.name, exported.users[i].user.name);
    EXPECT_EQ(again.users[i].user.group, exported.users[i].user.group);
    EXPECT_EQ(again.users[i].user.created_at, exported.users[i].user.created_at);
    EXPECT_EQ(again.users[i].user.floating, exported.users[i].user.floating);
    EXPECT_EQ(again.users[i].password_hash, exported.users[i].password_hash);
  }
  EXPECT_EQ(again.applications.at(0).version_text, "Version 2.1");
  // The audit trail kept everything and gained the import.
  EXPECT_EQ(again.audit.size(), exported.audit.size() + 3);
  EXPECT_EQ(again.audit.back().action, sec::audit::kImported);
  // The imported password still signs in.
  EXPECT_EQ(store->sign_in("ana", "contrasena-ana", "", sectest::tester()).outcome,
            sec::SignInOutcome::SignedIn);
}

// An export made without the verifiers (by an administrator who may not read them)
// reads back and imports over the same people, each keeping the verifier the store
// holds; a newcomer without one is refused by name, with nothing changed.
TEST_P(Administration, AnExportWithoutVerifiersImportsOverTheSamePeople) {
  sec::Contents bare = store->export_contents();
  for (sec::UserRecord& u : bare.users) u.password_hash.clear();
  const sec::Contents read = sec::transfer::from_json(sec::transfer::to_json(bare));
  sec::Contents newcomer = read;
  sec::UserRecord eva;
  eva.user.name = "eva";
  newcomer.users.push_back(eva);
  try {
    store->import_contents(newcomer, sectest::tester());
    ADD_FAILURE() << "a user without a verifier was made";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::BadInput);
    EXPECT_NE(std::string(e.what()).find("\"eva\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(store->list_users().size(), read.users.size());
  store->import_contents(read, sectest::tester());
  EXPECT_EQ(store->sign_in("ana", "contrasena-ana", "CORVENA", sectest::tester()).outcome,
            sec::SignInOutcome::SignedIn);
}

TEST_P(Administration, AnImportIsCheckedWholeAndAppliedWholeOrNotAtAll) {
  const sec::Contents before = store->export_contents();
  struct Case {
    const char* what;
    std::function<void(sec::Contents&)> spoil;
  } const cases[] = {
      {"a rule of an unknown group",
       [](sec::Contents& c) {
         c.rules.push_back({"CORVENA", Subject::group("NADA"), "X", sec::Effect::Allow, {}});
       }},
      {"a user twice", [](sec::Contents& c) { c.users.push_back(c.users.front()); }},
      {"a clear-text password",
       [](sec::Contents& c) { c.users.back().password_hash = "contrasena-en-claro"; }},
      {"a newer schema", [](sec::Contents& c) { c.schema_version = sec::kSchemaVersion + 1; }},
      {"an option's words in an unknown application",
       [](sec::Contents& c) {
         c.aliases.push_back({"NADA", "Pelun:BrwANS", "nómina"});
       }},
      {"two sets of words for one option",
       [](sec::Contents& c) {
         c.aliases.push_back({"CORVENA", "Pelun:BrwANS", "nómina"});
         c.aliases.push_back({"CORVENA", "PELUN:BRWANS", "salarios"});
       }},
      {"an access request of an unknown user",
       [](sec::Contents& c) {
         c.requests.push_back(
             {"2026-12-23T09:15:00.000Z", "nadie", "CORVENA", "Hiln:GenAyuda", "no rule"});
       }},
      {"refused options shown in an unknown application",
       [](sec::Contents& c) { c.refused_shown.push_back("NADA"); }},
      {"an overlong name, last of all",
       [](sec::Contents& c) {
         c.controls.push_back(c.controls.back());
         c.controls.back().control = std::string(50, 'c');
       }},
  };
  for (const Case& c : cases) {
    sec::Contents spoiled = before;
    spoiled.groups.push_back({"NUEV", "would be new"});
    c.spoil(spoiled);
    EXPECT_THROW(store->import_contents(spoiled, sectest::tester()), sec::StoreError) << c.what;
  }
  const sec::Contents after = store->export_contents();
  EXPECT_EQ(after.groups.size(), before.groups.size());
  EXPECT_EQ(after.audit.size(), before.audit.size());
}

TEST_P(Administration, TheAuditTrailCannotBeRewritten) {
  const auto before = store->query_audit({});
  EXPECT_FALSE(raw("UPDATE audit SET detail = 'nothing happened'"));
  EXPECT_FALSE(raw("DELETE FROM audit"));
  EXPECT_EQ(store->query_audit({}).size(), before.size());
  EXPECT_EQ(store->query_audit({}).front().detail, before.front().detail);
}

// A rule whose effect or subject kind this program does not know (put there past the
// table's checks, or by another program) refuses everything that reads it, naming the
// value: it is never read as an allow, nor as a rule for everyone.
TEST_P(Administration, AStoredRuleOfAnUnknownKindRefuses) {
  const std::string unchecked =
      backend() == sec::Backend::SQLite
          ? "PRAGMA ignore_check_constraints = ON; "
          : "DO $$ DECLARE c text; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE "
            "conrelid = 'rules'::regclass AND contype = 'c' LOOP EXECUTE format('ALTER TABLE rules "
            "DROP CONSTRAINT %I', c); END LOOP; END $$; ";
  const struct {
    const char* column;
    const char* value;
    const char* known;
  } cases[] = {{"effect", "view-only", "allow"}, {"subject_kind", "role", "group"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(raw(unchecked + "UPDATE rules SET " + c.column + " = '" + c.value +
                    "' WHERE proc_key = 'PELUN:*'"));
    const std::function<void()> readers[] = {
        [&] { store->load_decisions("ana", "CORVENA"); },
        [&] { store->list_rules({}); },
        [&] { store->export_contents(); },
        [&] { store->sign_in("ana", "contrasena-ana", "CORVENA", sectest::tester()); },
    };
    for (const auto& read : readers) {
      try {
        read();
        ADD_FAILURE() << "a rule with " << c.column << " " << c.value << " was read";
      } catch (const sec::StoreError& e) {
        EXPECT_EQ(e.fault(), sec::Fault::Corrupt) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.value + "\""), std::string::npos)
            << e.what();
      }
    }
    sign_in_administrator();  // ana's attempt ended the administrator's session
    ASSERT_TRUE(raw("UPDATE rules SET " + std::string(c.column) + " = '" + c.known +
                    "' WHERE proc_key = 'PELUN:*'"));
  }
  EXPECT_TRUE(store->load_decisions("ana", "CORVENA")->known_user());
}

TEST_P(Administration, RemovingAnApplicationTakesItsRulesAndControlsAlong) {
  // A session ends with its application: the administrator works from another one.
  owner->add_application({"NOMINA", ""}, sectest::tester());
  sign_in_administrator("NOMINA");
  store->remove_application("CORVENA", sectest::tester());
  EXPECT_TRUE(store->list_rules({"CORVENA", std::nullopt, ""}).empty());
  EXPECT_TRUE(store->list_control_rules("", "").empty());
  EXPECT_EQ(store->list_rules({}).size(), 2u);  // the rules for every application stay
}

INSTANTIATE_TEST_SUITE_P(Ways, Administration,
                         ::testing::Values(Way::SQLite, Way::PostgreSQL, Way::Functions),
                         [](const ::testing::TestParamInfo<Way>& p) {
                           return p.param == Way::SQLite       ? "SQLite"
                                  : p.param == Way::PostgreSQL ? "PostgreSQL"
                                                               : "PostgreSQLFunctions";
                         });

}  // namespace
