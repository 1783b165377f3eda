// A client store acts for whoever signed in on it: nothing but the first run and a
// sign-in before; a user's own decisions, preferences and audit entries after; the
// administration only for a user the store holds as an administrator, now. An owner
// store (as fixtures and `init` open it) stays trusted.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <functional>
#include <vector>

#include "security/audit.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using sec::Subject;

class Sessions : public ::testing::TestWithParam<sec::Backend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(GetParam());
    place = std::make_unique<sectest::Place>(GetParam());
    owner = sec::Store::open(place->address(), sectest::test_options());
    sectest::make_two_clerks(*owner);
    client = sec::Store::open(place->address(), sectest::client_options());
  }
  sec::SignInResult sign_in(const std::string& user) {
    return client->sign_in(user, "contrasena-" + user, "CORVENA", {"someone", "desktop@pc1"});
  }
  // Runs `act` and returns the fault it failed with, or fails the test.
  static sec::Fault fault_of(const std::function<void()>& act) {
    return sectest::error_of(act).fault();
  }
  std::unique_ptr<sectest::Place> place;
  std::unique_ptr<sec::Store> owner, client;
};

TEST_P(Sessions, SigningInReturnsTheSessionTheStoreThenActsFor) {
  EXPECT_FALSE(client->session());
  EXPECT_EQ(fault_of([&] { client->list_users(); }), sec::Fault::NotPermitted);
  const auto result = sign_in("ana");
  ASSERT_EQ(result.outcome, sec::SignInOutcome::SignedIn);
  ASSERT_TRUE(result.session);
  EXPECT_EQ(*result.session, (sec::Session{"ana", "CORVENA", "OPER", false}));
  EXPECT_EQ(client->session(), result.session);
  const auto admin = owner->sign_in("admin", "contrasena-admin", "", sectest::tester());
  ASSERT_TRUE(admin.session);
  EXPECT_TRUE(admin.session->administrator);
  EXPECT_FALSE(owner->session()) << "an owner store acts for its owner, not for a session";

  // A failed attempt ends the session before it.
  EXPECT_EQ(client->sign_in("ana", "wrong-password", "CORVENA", {}).outcome,
            sec::SignInOutcome::WrongCredentials);
  EXPECT_FALSE(client->session());
  sign_in("ana");
  client->sign_out({"ana", "desktop@pc1"});
  EXPECT_FALSE(client->session());
  const auto last = owner->query_audit({"ana", sec::audit::kSignOut, "", 1});
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].origin, sectest::client_origin(GetParam(), "desktop@pc1"));
}

TEST_P(Sessions, AUserSessionDoesItsOwnThingsOnly) {
  sign_in("ana");
  const sec::Actor claims{"root", "desktop@pc1"};
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const Case refused[] = {
      {"add a user",
       [&] {
         client->add_user({"eva", "", "contrasena-eva", false, false}, claims);
       }},
      {"set a password", [&] { client->set_password("admin", "otra-contrasena", claims); }},
      {"unlock", [&] { client->unlock_user("beto", claims); }},
      {"allow",
       [&] {
         client->set_rule({"*", Subject::user("ana"), "*", sec::Effect::Allow, {}}, claims);
       }},
      {"make an administrator", [&] { client->set_administrator("ana", true, claims); }},
      {"another's decisions", [&] { client->load_decisions("beto", "CORVENA"); }},
      {"another's record", [&] { client->find_user("admin"); }},
      {"another's preferences", [&] { client->set_user_preferences("beto", true, true, claims); }},
      {"list users", [&] { client->list_users(); }},
      {"read the audit", [&] { client->query_audit({}); }},
      {"export", [&] { client->export_contents(); }},
      {"import", [&] { client->import_contents(owner->export_contents(), claims); }},
      {"explain", [&] { client->explain("admin", "CORVENA", "*"); }},
      {"save control security without the definition right",
       [&] {
         client->define_control_security({"CORVENA", "Ordav:TreeApp", true, "OPER", {}}, claims);
       }},
      {"read control security without it", [&] { client->list_control_rules("CORVENA", ""); }},
  };
  const sec::Contents before = owner->export_contents();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fault_of(c.act), sec::Fault::NotPermitted);
  }
  EXPECT_EQ(owner->export_contents().users.size(), before.users.size());
  EXPECT_EQ(owner->export_contents().rules, before.rules);

  // Its own: decisions, record, preferences, and audit entries stamped as its own.
  EXPECT_TRUE(client->load_decisions("ana", "CORVENA")->decide("Ordav:TreeApp").allowed);
  EXPECT_EQ(client->find_user("ANA")->name, "ana");
  client->set_user_preferences("ana", true, false, claims);
  EXPECT_TRUE(owner->find_user("ana")->hide_tree);
  client->append_audit({sectest::forged_entry("desktop@pc1")});
  const auto written = owner->query_audit({"", sec::audit::kProcedureStarted, "", 1});
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].actor, "ana");
  EXPECT_EQ(written[0].user, "ana");
  EXPECT_NE(written[0].at.substr(0, 4), "2020");
  const auto changed = owner->query_audit({"ana", sec::audit::kUserChanged, "", 1});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].actor, "ana") << "the store records the session's user, not the claim";

  // Granted the definition window, it reads and saves control security, as the
  // store holds it at the save.
  owner->set_rule({"CORVENA",
                   Subject::group("OPER"),
                   std::string(sec::kDefinitionProcedure),
                   sec::Effect::Allow,
                   {}},
                  sectest::tester());
  EXPECT_EQ(client->list_groups().size(), 2u);
  client->define_control_security({"CORVENA", "Ordav:TreeApp", true, "ADM", {{"?Ok", '1', 'D'}}},
                                  claims);
  EXPECT_EQ(owner->list_control_rules("CORVENA", "").size(), 1u);
  owner->set_rule({"CORVENA",
                   Subject::user("ana"),
                   std::string(sec::kDefinitionProcedure),
                   sec::Effect::Deny,
                   {}},
                  sectest::tester());
  EXPECT_EQ(
      fault_of([&] {
        client->define_control_security({"CORVENA", "Ordav:TreeApp", false, "ADM", {}}, claims);
      }),
      sec::Fault::NotPermitted);
  EXPECT_EQ(owner->list_procedure_security("CORVENA").at(0).defined, true);
}

TEST_P(Sessions, AnAdministratorAdministersWhileTheStoreHoldsThemOne) {
  ASSERT_TRUE(sign_in("admin").session->administrator);
  client->add_user({"eva", "OPER", "contrasena-eva", false, false}, {"root", "ordav-admin"});
  const auto added = owner->query_audit({"eva", sec::audit::kUserAdded, "", 1});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].actor, "admin");
  EXPECT_EQ(added[0].origin, sectest::client_origin(GetParam(), "ordav-admin"));
  EXPECT_EQ(client->list_users().size(), 4u);

  // The last enabled administrator stays one.
  EXPECT_EQ(fault_of([&] { client->set_administrator("admin", false, {}); }), sec::Fault::Conflict);
  client->set_administrator("beto", true, {});
  EXPECT_TRUE(owner->find_user("beto")->administrator);

  // Unmade (or disabled) meanwhile, the session administers no more.
  owner->set_administrator("admin", false, sectest::tester());
  EXPECT_EQ(fault_of([&] { client->list_users(); }), sec::Fault::NotPermitted);
}

ORDAV_BOTH_BACKENDS(Sessions);

// A store made before the store held its administrators: whoever had an allow of
// their own for everything everywhere (as the first run made them) becomes one.
// A password an administrator gives is the user's to replace at the next sign-in:
// until they do, their session may do nothing else, and nobody but they clears it.
TEST_P(Sessions, APasswordAnAdministratorSetsMustBeReplacedFirst) {
  ASSERT_EQ(client->sign_in("admin", "contrasena-admin", "", {"", "desktop@pc1"}).outcome,
            sec::SignInOutcome::SignedIn);
  client->set_password("ana", "provisional-1", {"", "desktop@pc1"});
  EXPECT_TRUE(owner->find_user("ana")->must_change_password);
  // The administrator's own is theirs: nothing to replace.
  client->set_password("admin", "contrasena-admin-2", {"", "desktop@pc1"});
  EXPECT_FALSE(owner->find_user("admin")->must_change_password);
  // Nor may an administrator choose it in the user's place.
  EXPECT_EQ(fault_of([&] { client->change_password("ana", "elegida-por-otro", {}); }),
            sec::Fault::NotPermitted);

  const auto in = client->sign_in("ana", "provisional-1", "CORVENA", {"", "desktop@pc1"});
  ASSERT_EQ(in.outcome, sec::SignInOutcome::SignedIn);
  ASSERT_TRUE(in.session);
  EXPECT_TRUE(in.session->must_change_password);
  for (const auto& act : std::vector<std::function<void()>>{
           [&] { client->find_user("ana"); }, [&] { client->load_decisions("ana", "CORVENA"); },
           [&] { client->set_user_preferences("ana", true, false, {}); },
           [&] { client->option_marks("ana", "CORVENA"); },
           [&] { client->append_audit({sec::AuditEntry{}}); }}) {
    EXPECT_EQ(fault_of(act), sec::Fault::NotPermitted);
  }
  EXPECT_EQ(fault_of([&] { client->change_password("ana", "provisional-1", {}); }),
            sec::Fault::BadInput)
      << "the one given by the administrator is not a new one";
  EXPECT_EQ(fault_of([&] { client->change_password("beto", "elegida-por-ana", {}); }),
            sec::Fault::NotPermitted);
  client->change_password("ana", "elegida-por-ana", {"root", "desktop@pc1"});
  EXPECT_FALSE(client->session()->must_change_password);
  EXPECT_EQ(client->find_user("ana")->name, "ana");
  EXPECT_FALSE(owner->find_user("ana")->must_change_password);
  const auto changed = owner->query_audit({"ana", sec::audit::kPasswordChanged, "", 1});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].actor, "ana") << "the session's user, not what the client claims";

  // The next sign-in is an ordinary one, with the password she chose.
  const auto again = client->sign_in("ana", "elegida-por-ana", "CORVENA", {"", "desktop@pc1"});
  ASSERT_TRUE(again.session);
  EXPECT_FALSE(again.session->must_change_password);
  // A new user may start so too, when the administrator chooses.
  sec::NewUser carla{"carla", "OPER", "provisional-2", false, false, true};
  owner->add_user(carla, sectest::tester());
  EXPECT_TRUE(owner->find_user("carla")->must_change_password);
}

TEST_P(Sessions, AStoreOfVersionOneFindsItsAdministrators) {
  client.reset();
  const std::string undo =
      sectest::undo_audit_chain(GetParam()) +
      "DROP TABLE unknown_names; DROP TABLE option_marks; DROP TABLE option_aliases; "
      "ALTER TABLE users DROP COLUMN administrator; UPDATE store_info SET schema_version = 1";
  if (GetParam() == sec::Backend::SQLite) {
    owner.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(place->address().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, undo.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  } else {
    owner.reset();
    PGconn* c = PQconnectdb(place->address().c_str());
    PGresult* r = PQexec(c, undo.c_str());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }
  owner = sec::Store::open(place->address(), sectest::test_options());
  EXPECT_TRUE(owner->find_user("admin")->administrator);
  EXPECT_FALSE(owner->find_user("ana")->administrator);

  // An export of version 1 imports with its administrators found the same way.
  sec::Contents old = owner->export_contents();
  old.schema_version = 1;
  for (auto& u : old.users) u.user.administrator = false;
  owner->import_contents(old, sectest::tester());
  EXPECT_TRUE(owner->find_user("admin")->administrator);
  EXPECT_FALSE(owner->find_user("beto")->administrator);
}

}  // namespace
