// What a desktop does on a PostgreSQL store, through its functions alone, connected
// as a role that may only call them: the first run, a session's own decisions,
// preferences and audit entries; and what the server refuses whatever the client says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "security/api_store.h"
#include "security/audit.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using ::testing::HasSubstr;
using sec::Subject;

sec::StoreError fault_of(const std::function<void()>& act) {
  try {
    act();
  } catch (const sec::StoreError& e) {
    return e;
  }
  ADD_FAILURE() << "it was done";
  return sec::StoreError(sec::Fault::Internal, "");
}

class DesktopApi : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(sec::Backend::PostgreSQL);
    place = std::make_unique<sectest::Place>(sec::Backend::PostgreSQL);
    owner = sec::Store::open(place->address(), sectest::test_options());
  }
  void set_up_users() {
    const sec::Actor a = sectest::tester();
    owner->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, a);
    owner->add_group({"OPER", "Operadores"}, a);
    owner->add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
    owner->add_user({"beto", "OPER", "contrasena-beto", false, false}, a);
    owner->set_rule({"*", Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow, {}}, a);
    owner->set_rule({"CORVENA", Subject::user("ana"), "Pelun:*", sec::Effect::Deny, {}}, a);
  }
  std::unique_ptr<sec::Store> desktop() {
    sec::OpenOptions options = sectest::test_options();
    options.access = sec::Access::Client;
    options.create = false;
    return sec::open_api_store(sec::parse_address(place->login("desktop")), options);
  }
  std::unique_ptr<sectest::Place> place;
  std::unique_ptr<sec::Store> owner;
};

TEST_F(DesktopApi, TheFirstRunMakesTheAdministratorOnceAndOnlyWhileNoUserExists) {
  auto d = desktop();
  EXPECT_TRUE(d->empty());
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
  EXPECT_EQ(created[0].origin.rfind(place->database() + "_login_", 0), 0u)
      << "the database role comes first: " << created[0].origin;
  EXPECT_EQ(d->sign_in("marta", "clave-de-marta", "", {}).outcome, sec::SignInOutcome::SignedIn);

  const auto again = fault_of(
      [&] { d->initialize({"otro", "clave-de-otro", "ADM", "CORVENA", ""}, sectest::tester()); });
  EXPECT_EQ(again.fault(), sec::Fault::Conflict);
  EXPECT_EQ(owner->list_users().size(), 1u);
}

TEST_F(DesktopApi, ASessionReadsItsOwnDecisionsAndNobodyElses) {
  set_up_users();
  auto d = desktop();
  EXPECT_EQ(d->list_applications().size(), 1u) << "before any sign-in: the sign-in window's list";
  EXPECT_EQ(fault_of([&] { d->load_decisions("ana", "CORVENA"); }).fault(),
            sec::Fault::NotPermitted)
      << "nothing before a sign-in";
  const auto signed_in = d->sign_in("ana", "contrasena-ana", "CORVENA", {"ana", "pc1"});
  ASSERT_EQ(signed_in.outcome, sec::SignInOutcome::SignedIn);
  const auto own = d->load_decisions("ana", "corvena");
  EXPECT_TRUE(own->decide("Ordav:TreeApp").allowed);
  EXPECT_FALSE(own->decide("Pelun:BrwANS").allowed);
  EXPECT_EQ(own->decide("Pelun:BrwANS").rule->subject, Subject::user("ana"));
  EXPECT_EQ(own->user().group, "OPER");
  EXPECT_EQ(own->version(), d->change_count());
  // The same decisions the owner's store makes.
  const auto same = owner->load_decisions("ana", "CORVENA");
  for (const char* p : {"Ordav:TreeApp", "Pelun:BrwANS", "Fesh:SlcEMP", "Kevo045"}) {
    EXPECT_EQ(own->decide(p).allowed, same->decide(p).allowed) << p;
  }
  const auto others = fault_of([&] { d->load_decisions("beto", "CORVENA"); });
  EXPECT_EQ(others.fault(), sec::Fault::NotPermitted);
  EXPECT_THAT(others.what(), HasSubstr("reading another user's decisions needs that user's own"));
  EXPECT_EQ(fault_of([&] { d->find_user("admin"); }).fault(), sec::Fault::NotPermitted);
  ASSERT_TRUE(d->find_user("ANA"));
  EXPECT_EQ(d->find_user("ana")->name, "ana");
}

TEST_F(DesktopApi, AuditEntriesAreTheSessionsOwnStampedByTheServer) {
  set_up_users();
  auto d = desktop();
  ASSERT_EQ(d->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  sec::AuditEntry forged;
  forged.at = "2020-01-01T00:00:00Z";
  forged.actor = "root";
  forged.user = "admin";
  forged.origin = "pc1 \"quoted\" \\ {braces}";
  forged.action = sec::audit::kProcedureStarted;
  forged.application = "CORVENA";
  forged.procedure = "Fesh:SlcEMP";
  forged.detail = "thread 3";
  d->append_audit({forged, forged});
  const auto written = owner->query_audit({"", sec::audit::kProcedureStarted, "", 5});
  ASSERT_EQ(written.size(), 2u);
  for (const sec::AuditEntry& e : written) {
    EXPECT_EQ(e.actor, "ana");
    EXPECT_EQ(e.user, "ana");
    EXPECT_NE(e.at.rfind("2020", 0), 0u);
    EXPECT_THAT(e.origin, HasSubstr("pc1 \"quoted\" \\ {braces}"));
    EXPECT_EQ(e.procedure, "Fesh:SlcEMP");
  }
  // A desktop records what desktops record, nothing an administrator does.
  sec::AuditEntry added = forged;
  added.action = sec::audit::kUserAdded;
  const std::size_t before = owner->query_audit({}).size();
  EXPECT_EQ(fault_of([&] { d->append_audit({forged, added}); }).fault(), sec::Fault::NotPermitted);
  EXPECT_EQ(owner->query_audit({}).size(), before) << "all of them or none";
}

TEST_F(DesktopApi, PreferencesAreTheSessionsOwn) {
  set_up_users();
  auto d = desktop();
  ASSERT_EQ(d->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  const uint64_t before = d->change_count();
  d->set_user_preferences("ana", true, true, {"root", "pc1"});
  EXPECT_TRUE(owner->find_user("ana")->hide_tree);
  EXPECT_TRUE(owner->find_user("ana")->floating);
  EXPECT_GT(d->change_count(), before);
  const auto changed = owner->query_audit({"ana", sec::audit::kUserChanged, "", 1});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].actor, "ana");
  EXPECT_EQ(fault_of([&] { d->set_user_preferences("beto", true, true, {}); }).fault(),
            sec::Fault::NotPermitted);
  EXPECT_FALSE(owner->find_user("beto")->hide_tree);
}

}  // namespace
