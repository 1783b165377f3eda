// What a desktop does on a PostgreSQL store, through its functions alone, connected
// as a role that may only call them: the first run, a session's own decisions,
// preferences and audit entries; and what the server refuses whatever the client says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "security/api_store.h"
#include "security/audit.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using sec::Subject;
using ::testing::HasSubstr;

// The store starts empty: its first run is one of the cases.
class DesktopApi : public sectest::PgStoreTest {
 protected:
  // Writes through the owner's store because the desktop role may not make users or rules. The
  // fixture's store starts empty, so a test that signs in as ana or beto must call this first.
  void set_up_users() {
    sectest::make_two_clerks(*owner);
    // This one denial drives the refusals below: Pelun:* covers Pelun:BrwANS, so ana is denied it
    // in CORVENA, while Ordav:TreeApp does not match and stays allowed.
    owner->set_rule({"CORVENA", Subject::user("ana"), "Pelun:*", sec::Effect::Deny, {}},
                    sectest::tester());
  }
  // Each call opens a separate connection with its own session, so a test can keep two users
  // signed in at once. With create set to false, opening never makes a store, and what a session
  // may do then depends on the sign-in made through it.
  std::unique_ptr<sec::Store> desktop() {
    sec::OpenOptions options = sectest::test_options();
    options.access = sec::Access::Client;
    options.create = false;
    return sec::open_api_store(sec::parse_address(place->login("desktop")), options);
  }
};

// Runs the desktop against an empty store and checks each result through the owner's store, a
// second view that does not depend on what the desktop reports about itself.
TEST_F(DesktopApi, TheFirstRunMakesTheAdministratorOnceAndOnlyWhileNoUserExists) {
  auto d = desktop();
  EXPECT_TRUE(d->empty());
  // The actor passed here claims to be root. The audit entry read back below must name marta, the
  // user being created, and keep only the claimed origin text, behind the database role.
  d->initialize({"marta", "clave-de-marta", "ADM", "CORVENA", "v1"}, {"root", "desktop@pc1"});
  EXPECT_FALSE(d->empty());
  const auto marta = owner->find_user("marta");
  ASSERT_TRUE(marta);
  EXPECT_TRUE(marta->administrator);
  EXPECT_EQ(marta->group, "ADM");
  EXPECT_EQ(owner->list_applications().at(0).version_text, "v1");
  const auto created = owner->query_audit({"marta", sec::audit::kStoreCreated, "", 1});
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].actor, "marta") << "the client does not choose the actor";
  EXPECT_THAT(created[0].origin, HasSubstr("desktop@pc1"));
  // rfind with position 0 can match only at the very start, so a result of 0 means the origin
  // begins with this prefix; a match further along would give npos.
  EXPECT_EQ(created[0].origin.rfind(place->database() + "_login_", 0), 0u)
      << "the database role comes first: " << created[0].origin;
  EXPECT_EQ(d->sign_in("marta", "clave-de-marta", "", {}).outcome, sec::SignInOutcome::SignedIn);

  // The second attempt is otherwise well formed, so the Conflict comes from a user being there
  // already. The count of one user afterwards shows that the refused call left no trace of otro.
  const auto again = sectest::error_of([&] {
    d->initialize({"otro", "clave-de-otro", "ADM", "CORVENA", ""}, sectest::tester());
  });
  EXPECT_EQ(again.fault(), sec::Fault::Conflict);
  EXPECT_EQ(owner->list_users().size(), 1u);
}

TEST_F(DesktopApi, ASessionReadsItsOwnDecisionsAndNobodyElses) {
  set_up_users();
  auto d = desktop();
  // After the connection and its settings, one call finds the store up to date and
  // reads its change count.
  EXPECT_EQ(d->round_trips(), 3u);
  EXPECT_EQ(d->list_applications().size(), 1u) << "before any sign-in: the sign-in window's list";
  EXPECT_EQ(sectest::error_of([&] { d->load_decisions("ana", "CORVENA"); }).fault(),
            sec::Fault::NotPermitted)
      << "nothing before a sign-in";
  const auto signed_in = d->sign_in("ana", "contrasena-ana", "CORVENA", {"ana", "pc1"});
  ASSERT_EQ(signed_in.outcome, sec::SignInOutcome::SignedIn);
  // The application is spelled in lower case here and in capitals at sign-in: names are matched
  // without regard to case, and the decisions must be the same ones.
  const auto own = d->load_decisions("ana", "corvena");
  EXPECT_TRUE(own->decide("Ordav:TreeApp").allowed);
  EXPECT_FALSE(own->decide("Pelun:BrwANS").allowed);
  // A decision carries the rule that settled it. Here it must be ana's own denial, not merely some
  // refusal, since an absent rule could refuse too.
  EXPECT_EQ(own->decide("Pelun:BrwANS").rule->subject, Subject::user("ana"));
  EXPECT_EQ(own->user().group, "OPER");
  // The loaded decisions are stamped with the change count they were read at. That number is what
  // a client later hands to maybe_changed to learn whether they are stale.
  EXPECT_EQ(own->version(), d->change_count());
  // The same decisions the owner's store makes.
  const auto same = owner->load_decisions("ana", "CORVENA");
  for (const char* p : {"Ordav:TreeApp", "Pelun:BrwANS", "Fesh:SlcEMP", "Kevo045"}) {
    EXPECT_EQ(own->decide(p).allowed, same->decide(p).allowed) << p;
  }
  const auto others = sectest::error_of([&] { d->load_decisions("beto", "CORVENA"); });
  EXPECT_EQ(others.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(others.what(), HasSubstr("reading another user's decisions needs that user's own"));
  // Looking up a user follows the same limit as decisions: another name is refused with an error
  // rather than answered as not found. The session's own name is accepted in any case, and comes
  // back in its stored spelling.
  EXPECT_EQ(sectest::error_of([&] { d->find_user("admin"); }).fault(), sec::Fault::NotPermitted);
  ASSERT_TRUE(d->find_user("ANA"));
  EXPECT_EQ(d->find_user("ana")->name, "ana");
}

TEST_F(DesktopApi, AuditEntriesAreTheSessionsOwnStampedByTheServer) {
  set_up_users();
  auto d = desktop();
  ASSERT_EQ(d->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  // The origin holds quotes, a backslash and braces, characters that are syntax in PostgreSQL
  // array and JSON text. They must come back unchanged, which fails if any step on the way to the
  // server escapes them wrongly.
  sec::AuditEntry forged = sectest::forged_entry("pc1 \"quoted\" \\ {braces}");
  forged.application = "CORVENA";
  forged.procedure = "Fesh:SlcEMP";
  forged.detail = "thread 3";
  // The same entry is sent twice in one call, and two rows are expected: equal entries are not
  // merged.
  d->append_audit({forged, forged});
  const auto written = owner->query_audit({"", sec::audit::kProcedureStarted, "", 5});
  ASSERT_EQ(written.size(), 2u);
  for (const sec::AuditEntry& e : written) {
    EXPECT_EQ(e.actor, "ana");
    EXPECT_EQ(e.user, "ana");
    // A result other than 0 means the stored time does not begin with 2020, so the time the client
    // sent was replaced.
    EXPECT_NE(e.at.rfind("2020", 0), 0u);
    EXPECT_THAT(e.origin, HasSubstr("pc1 \"quoted\" \\ {braces}"));
    EXPECT_EQ(e.procedure, "Fesh:SlcEMP");
  }
  // A desktop records what desktops record, nothing an administrator does.
  sec::AuditEntry added = forged;
  added.action = sec::audit::kUserAdded;
  const std::size_t before = owner->query_audit({}).size();
  // The first entry is of a kind accepted above, so alone it would be written. Pairing it with a
  // refused one shows that the whole batch is dropped, not just the offending entry.
  EXPECT_EQ(sectest::error_of([&] {
              d->append_audit({forged, added});
            }).fault(),
            sec::Fault::NotPermitted);
  EXPECT_EQ(owner->query_audit({}).size(), before) << "all of them or none";
}

// Preferences are written under the signed-in user whatever actor is passed: the call names root,
// and the audit entry must still say ana.
TEST_F(DesktopApi, PreferencesAreTheSessionsOwn) {
  set_up_users();
  auto d = desktop();
  ASSERT_EQ(d->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  const uint64_t before = d->change_count();
  d->set_user_preferences("ana", true, true, {"root", "pc1"});
  EXPECT_TRUE(owner->find_user("ana")->hide_tree);
  EXPECT_TRUE(owner->find_user("ana")->floating);
  // Saving preferences counts as a change of the store, so other clients that watch the change
  // count will notice it.
  EXPECT_GT(d->change_count(), before);
  const auto changed = owner->query_audit({"ana", sec::audit::kUserChanged, "", 1});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].actor, "ana");
  EXPECT_EQ(sectest::error_of([&] { d->set_user_preferences("beto", true, true, {}); }).fault(),
            sec::Fault::NotPermitted);
  EXPECT_FALSE(owner->find_user("beto")->hide_tree);
}

// Control security is read and saved where the session's user may run Kevo045 in
// its own application, and the palette asks the server, not itself, what is refused.
TEST_F(DesktopApi, DefinitionNeedsKevo045AndRequestsAreDecidedByTheServer) {
  set_up_users();
  const sec::Actor a = sectest::tester();
  // dora is in OPER, as ana is, so what separates them below is dora's own allow for Kevo045 and
  // not their group.
  owner->add_user({"dora", "OPER", "contrasena-dora", false, false}, a);
  owner->set_rule({"CORVENA", Subject::user("dora"), "Kevo045", sec::Effect::Allow, {}}, a);
  // The group OPER is given once for the whole change, and the two controls name none of their
  // own. The next test does the reverse, with an empty group here and one on each control.
  const sec::ControlSecurityChange change{
      "CORVENA", "Pelun:BrwANS", true, "OPER", {{"?Borrar", '1', 'D'}, {"?Nuevo", '1', ' '}}};

  auto ana = desktop();
  ASSERT_EQ(ana->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  // The refusal must come before anything is written; the owner's empty list of control rules
  // below confirms it.
  const auto refused = sectest::error_of([&] {
    ana->define_control_security(change, {"root", "pc1"});
  });
  EXPECT_EQ(refused.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(refused.what(), HasSubstr("needs the right to run Kevo045"));
  EXPECT_EQ(sectest::error_of([&] { ana->list_groups(); }).fault(), sec::Fault::NotPermitted);
  EXPECT_TRUE(owner->list_control_rules("CORVENA", "").empty());

  auto dora = desktop();
  ASSERT_EQ(dora->sign_in("dora", "contrasena-dora", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  dora->define_control_security(change, {"root", "pc1"});
  EXPECT_EQ(dora->list_control_rules("CORVENA", "pelun:brwans"),
            owner->list_control_rules("CORVENA", "Pelun:BrwANS"));
  EXPECT_EQ(dora->list_control_rules("", "").size(), 2u) << "\"\" is the session's application";
  EXPECT_EQ(dora->list_procedure_security("CORVENA"),
            (std::vector<sec::ProcedureSecurity>{{"CORVENA", "Pelun:BrwANS", true}}));
  EXPECT_EQ(dora->list_groups().size(), 2u);
  const auto saved = owner->query_audit({"", sec::audit::kControlSecuritySet, "", 1});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].actor, "dora");
  // Decisions are loaded afresh after the save, so the pair stored for ?Borrar, '1' and 'D', must
  // already be in them.
  EXPECT_EQ(dora->load_decisions("dora", "CORVENA")->control("Pelun:BrwANS", "?Borrar", "OPER"),
            (std::array<char, 2>{'1', 'D'}));

  // ana may run Ordav:TreeApp already; Pelun:BrwANS is denied her by her own rule.
  EXPECT_EQ(sectest::error_of([&] {
              ana->request_access("ana", "CORVENA", "Ordav:TreeApp", {});
            }).fault(),
            sec::Fault::Conflict);
  // The request records the text of the rule that stands in the way, worked out by the server, as
  // the caller passes only user, application and procedure. The returned text must equal the
  // stored one.
  const sec::AccessRequest asked = ana->request_access("ana", "CORVENA", "Pelun:BrwANS", {});
  EXPECT_EQ(asked.rule, "user:ana deny Pelun:* in CORVENA");
  EXPECT_EQ(asked.rule, owner->list_access_requests("").at(0).rule);
  EXPECT_EQ(sectest::error_of([&] {
              ana->request_access("beto", "CORVENA", "Pelun:BrwANS", {});
            }).fault(),
            sec::Fault::NotPermitted);
  ana->set_favourite_option("ana", "CORVENA", "Fesh:SlcEMP", true);
  ana->note_recent_option("ana", "CORVENA", "Pelun:BrwANS");
  // Favourites and recent options are compared together with the owner's view. The favourite was
  // given as Fesh:SlcEMP and is returned in capitals, so callers must not expect their own
  // spelling back.
  EXPECT_EQ(ana->option_marks("ana", "CORVENA"), owner->option_marks("ana", "CORVENA"));
  EXPECT_EQ(ana->option_marks("ana", "CORVENA").favourites,
            (std::vector<std::string>{"FESH:SLCEMP"}));
  EXPECT_EQ(sectest::error_of([&] { ana->option_marks("beto", "CORVENA"); }).fault(),
            sec::Fault::NotPermitted);
  EXPECT_FALSE(ana->shows_refused("CORVENA"));
  const auto why = ana->explain("ana", "CORVENA", "Pelun:BrwANS");
  EXPECT_EQ(why.decision.allowed, false);
  EXPECT_EQ(why.user, "ana");
  EXPECT_EQ(sectest::error_of([&] { ana->explain("beto", "CORVENA", "Pelun:BrwANS"); }).fault(),
            sec::Fault::NotPermitted);
}

// Through the store's functions a change of several groups is one call per group in
// one transaction: a group that does not exist leaves nothing of the others written.
TEST_F(DesktopApi, AChangeOfSeveralGroupsIsOneTransactionOfCalls) {
  set_up_users();
  const sec::Actor a = sectest::tester();
  owner->add_user({"dora", "OPER", "contrasena-dora", false, false}, a);
  owner->set_rule({"CORVENA", Subject::user("dora"), "Kevo045", sec::Effect::Allow, {}}, a);
  auto dora = desktop();
  ASSERT_EQ(dora->sign_in("dora", "contrasena-dora", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  sec::ControlSecurityChange change{"CORVENA", "Pelun:BrwANS", true, "", {}};
  // NULO is the group that does not exist. It stands last so that pop_back can remove it below and
  // leave a valid change for OPER and ADM.
  change.controls = {
      {"?Borrar", '1', 'D', "OPER"}, {"?Nuevo", '1', ' ', "ADM"}, {"?Borrar", '1', ' ', "NULO"}};
  EXPECT_EQ(sectest::error_of([&] {
              dora->define_control_security(change, {"root", "pc1"});
            }).fault(),
            sec::Fault::NotFound);
  // Both lists must be empty: neither the rules for the valid groups nor the procedure's own
  // setting may outlive the failed call.
  EXPECT_TRUE(owner->list_control_rules("CORVENA", "").empty());
  EXPECT_TRUE(owner->list_procedure_security("CORVENA").empty());

  change.controls.pop_back();
  dora->define_control_security(change, {"root", "pc1"});
  EXPECT_EQ(
      owner->list_control_rules("CORVENA", "Pelun:BrwANS"),
      (std::vector<sec::ControlRule>{{"CORVENA", "Pelun:BrwANS", "?Borrar", "OPER", '1', 'D'},
                                     {"CORVENA", "Pelun:BrwANS", "?Nuevo", "ADM", '1', ' '}}));
  // Two entries, for OPER and ADM, also show that the failed attempt left none behind, since the
  // limit of 10 would let extra ones appear.
  const auto saved = owner->query_audit({"", sec::audit::kControlSecuritySet, "", 10});
  EXPECT_EQ(saved.size(), 2u) << "one entry for each group";
}

// Anyone who may connect may notify the change channel: a burst of notifications from
// a stranger costs one read of the change count and no reload; a real change is seen.
TEST_F(DesktopApi, ABurstOfNotificationsIsOneLookAtTheChangeCount) {
  set_up_users();
  auto d = desktop();
  ASSERT_EQ(d->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  const auto loaded = d->load_decisions("ana", "CORVENA");
  d->change_count();  // heard from the server just now: no liveness check comes due
  const std::string stranger = place->login("");
  PGconn* c = PQconnectdb(stranger.c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += "NOTIFY ordav_security_changed; ";
  PQclear(PQexec(c, burst.c_str()));
  PQfinish(c);
  // The notifications are on the desktop's socket once this one is.
  PGconn* marker = PQconnectdb(place->address().c_str());
  PQclear(PQexec(marker, "NOTIFY ordav_security_changed"));
  PQfinish(marker);
  // Notifications arrive on their own time. Without this pause some could land after the first
  // look, cause another one, and break the exact counts below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // The counter runs over the connection's whole life, so only differences from this point mean
  // anything.
  const uint64_t before = d->round_trips();
  EXPECT_FALSE(d->maybe_changed(loaded->version())) << "nothing changed";
  EXPECT_EQ(d->round_trips() - before, 1u) << "one look at the count for the whole burst";
  EXPECT_FALSE(d->maybe_changed(loaded->version()));
  EXPECT_EQ(d->round_trips() - before, 1u) << "and none while the store is quiet again";

  owner->set_rule({"CORVENA", Subject::user("ana"), "Fesh:*", sec::Effect::Deny, {}},
                  sectest::tester());
  bool seen = false;
  // Delivery of the real change is not immediate, so this polls up to 500 times with 10 ms between
  // tries, about five seconds of waiting, and stops at the first sighting.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = d->maybe_changed(loaded->version());
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  // Seeing a change does not by itself give new decisions to the caller: they are loaded again
  // here, and the new Fesh:* denial must now cover Fesh:SlcEMP.
  EXPECT_FALSE(d->load_decisions("ana", "CORVENA")->decide("Fesh:SlcEMP").allowed);
}

}  // namespace
