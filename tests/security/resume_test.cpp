// A desktop's session on PostgreSQL when its connection is cut (the backend
// terminated): the store signs in again by itself with the key it kept, so nothing is
// refused and a change made meanwhile is obeyed; but a user disabled, locked or given
// a new password meanwhile is not let back in, and a session the server ends on a
// connection that was never cut is not resumed at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "security/audit.h"
#include "security/session_key.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using sec::Subject;

// The origin of a resumed sign-in, after the database role the server puts first.
constexpr std::string_view kResumedOrigin = " desktop@pc1 (resumed)";

class Resume : public sectest::StoreTest {
 protected:
  void fill(sec::Store& owner, const sec::Actor& a) override {
    owner.add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
    owner.set_rule({"CORVENA", Subject::group("OPER"), "*", sec::Effect::Allow, {}}, a);
    desktop = sec::Store::open(place->login("desktop"), sectest::client_options());
    ASSERT_EQ(desktop->sign_in("ana", "contrasena-ana", "CORVENA", {"ana", "desktop@pc1"}).outcome,
              sec::SignInOutcome::SignedIn);
    version = desktop->load_decisions("ana", "CORVENA")->version();
  }

  // The first cell of `sql`'s first row, run beside the program as the tests' role.
  std::string beside(const std::string& sql) const {
    return sectest::first_cell(place->address(), sql);
  }
  // The desktop's backend: the one connection of the database not made as the tests'
  // own role.
  std::string desktop_backend() const {
    return beside(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
        "usename <> current_user AND backend_type = 'client backend'");
  }
  // Ends the desktop's server process, and waits until it has gone.
  void cut() {
    const std::string pid = desktop_backend();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(beside("SELECT pg_terminate_backend(" + pid + ")"), "t");
    for (int i = 0; i < 500 && desktop_backend() == pid; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(desktop_backend(), pid);
  }
  // Entries of `action` about ana from a resumed sign-in.
  std::size_t resumed(const char* action) const {
    std::size_t n = 0;
    for (const sec::AuditEntry& e : store->query_audit({"ana", action, "", 0}))
      n += e.origin.ends_with(kResumedOrigin) ? 1 : 0;
    return n;
  }
  bool allowed(const sec::Decisions& d, const char* procedure) const {
    sec::Rights rights;
    return d.allows(procedure, rights);
  }

  std::unique_ptr<sec::Store> desktop;
  uint64_t version = 0;
};

TEST_P(Resume, ACutSessionSignsInAgainByItselfAndObeysWhatChangedMeanwhile) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    cut();
    const std::string procedure = "Pelun:Opcion" + std::to_string(round);
    store->set_rule({"CORVENA", Subject::user("ana"), procedure, sec::Effect::Deny, {}},
                    sectest::tester());
    EXPECT_TRUE(desktop->maybe_changed(version));
    std::shared_ptr<const sec::Decisions> d;
    ASSERT_NO_THROW(d = desktop->load_decisions("ana", "CORVENA"));
    version = d->version();
    EXPECT_FALSE(allowed(*d, procedure.c_str()));
    EXPECT_TRUE(allowed(*d, "Brask:BrwOFI"));
    ASSERT_TRUE(desktop->session());
    EXPECT_EQ(desktop->session()->user, "ana");
    EXPECT_EQ(resumed(sec::audit::kSignIn), static_cast<std::size_t>(round));
  }
  // The resumed session is the server's like any other: it writes, and ends, as ana.
  desktop->append_audit({{0, "", "", "desktop@pc1", sec::audit::kProcedureStarted, "ana", "CORVENA",
                          "Brask:BrwOFI", "thread 2", ""}});
  EXPECT_EQ(store->query_audit({"ana", sec::audit::kProcedureStarted, "", 0}).size(), 1u);
  desktop->sign_out({"ana", "desktop@pc1"});
  EXPECT_FALSE(desktop->session());
}

// What happened to ana while her connection was down decides whether she is let back
// in: each of these ends her session for good, until somebody signs in again.
TEST_P(Resume, AUserTheStoreNoLongerTakesIsNotLetBackIn) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* audited;  // the resumed attempt's entry
  } const cases[] = {
      {"disabled", [&] { store->set_disabled("ana", true, sectest::tester()); },
       sec::audit::kSignInRefused},
      {"locked", [&] { ASSERT_EQ(sectest::raw_sql(*place, "UPDATE users SET locked = 1"), ""); },
       sec::audit::kSignInRefused},
      {"a new password", [&] { store->set_password("ana", "otra-contrasena", sectest::tester()); },
       sec::audit::kSignInFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = resumed(c.audited);
    cut();
    c.change();
    EXPECT_TRUE(desktop->maybe_changed(version));
    EXPECT_EQ(sectest::error_of([&] { desktop->load_decisions("ana", "CORVENA"); }).fault(),
              sec::Fault::SessionEnded);
    EXPECT_FALSE(desktop->session());
    EXPECT_EQ(resumed(c.audited), before + 1);
    // Over for good: every call says so, and none tries again.
    EXPECT_EQ(sectest::error_of([&] { desktop->append_audit({sec::AuditEntry{}}); }).fault(),
              sec::Fault::SessionEnded);
    EXPECT_EQ(resumed(c.audited), before + 1);
    EXPECT_EQ(resumed(sec::audit::kSignIn), 0u);

    // Somebody signs in again, and the desktop works on.
    ASSERT_EQ(
        sectest::raw_sql(*place, "UPDATE users SET disabled = 0, locked = 0, failed_attempts = 0"),
        "");
    store->set_password("ana", "contrasena-ana", sectest::tester());
    ASSERT_EQ(sectest::raw_sql(*place, "UPDATE users SET must_change_password = 0"), "");
    ASSERT_EQ(desktop->sign_in("ana", "contrasena-ana", "CORVENA", {"ana", "desktop@pc1"}).outcome,
              sec::SignInOutcome::SignedIn);
    version = desktop->load_decisions("ana", "CORVENA")->version();
  }
}

// A resumed session ends when the one it takes up would have: a desktop that
// reconnects now and then is still signed out when its time is up.
TEST_P(Resume, AResumedSessionEndsWhenTheOneItTakesUpWould) {
  const auto anas_end = [&] {
    return beside(
        "SELECT string_agg(expires_at::text, ',') FROM sessions WHERE user_id = "
        "(SELECT id FROM users WHERE name_key = 'ANA')");
  };
  ASSERT_EQ(sectest::raw_sql(*place, "UPDATE sessions SET expires_at = now() + interval '1 hour'"),
            "");
  const std::string end = anas_end();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    cut();
    ASSERT_NO_THROW(desktop->load_decisions("ana", "CORVENA"));
    EXPECT_EQ(resumed(sec::audit::kSignIn), static_cast<std::size_t>(round));
    EXPECT_EQ(anas_end(), end) << "one session, with the first one's end";
  }

  // Its time runs out while the connection is down: over, and not taken up again.
  ASSERT_EQ(sectest::raw_sql(*place, "UPDATE sessions SET expires_at = now() - interval '1 s'"),
            "");
  cut();
  EXPECT_EQ(sectest::error_of([&] { desktop->load_decisions("ana", "CORVENA"); }).fault(),
            sec::Fault::SessionEnded);
  EXPECT_FALSE(desktop->session());
  EXPECT_EQ(resumed(sec::audit::kSignInRefused), 1u);
  EXPECT_EQ(resumed(sec::audit::kSignIn), 2u);
}

// A session the server ends on a connection that was never cut (its user disabled
// while she works) is over at once: nothing tries to sign her in again.
TEST_P(Resume, ASessionTheServerEndsOnItsOwnConnectionIsNotResumed) {
  store->set_disabled("ana", true, sectest::tester());
  EXPECT_EQ(sectest::error_of([&] { desktop->load_decisions("ana", "CORVENA"); }).fault(),
            sec::Fault::SessionEnded);
  EXPECT_FALSE(desktop->session());
  EXPECT_EQ(resumed(sec::audit::kSignInRefused), 0u);
  EXPECT_EQ(store->query_audit({"ana", sec::audit::kSignInRefused, "", 0}).size(), 0u);
}

// Sessions that outlive their connection are PostgreSQL's.
INSTANTIATE_TEST_SUITE_P(Backends, Resume, ::testing::Values(sec::Backend::PostgreSQL),
                         sectest::BackendName());

// The key a session keeps proves what the salted password proves, and knows the
// server's signature and the same password again; nothing else.
TEST(SessionKeyOfASignIn, ProvesWhatTheSaltedPasswordProves) {
  const sec::HashParameters p = sec::parameters_for(sec::PasswordCost::Minimal);
  const std::string salt(sec::kSaltBytes, 's');
  const std::string salted = sec::derive("contrasena-ana", salt, p);
  const sec::SessionKey key(salted, salt, p);
  const std::string message = sec::auth_message("ANA", "CORVENA", "nonce-1");
  EXPECT_EQ(key.proof(message), sec::client_proof(salted, message));
  EXPECT_NE(key.proof(message), key.proof(sec::auth_message("ANA", "CORVENA", "nonce-2")));
  const sec::Verifier v = sec::verifier_from(salted, salt, p);
  EXPECT_TRUE(sec::check_proof(v, message, key.proof(message)));
  EXPECT_TRUE(key.proves_server(sec::server_signature(v.server_key, message), message));
  EXPECT_FALSE(key.proves_server(sec::server_signature(v.stored_key, message), message));
  EXPECT_FALSE(key.proves_server("short", message));
  EXPECT_TRUE(key.same_password(sec::derive("contrasena-ana", salt, p)));
  EXPECT_FALSE(key.same_password(sec::derive("contrasena-otra", salt, p)));
}

}  // namespace
