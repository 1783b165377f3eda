// Signing in on PostgreSQL as a desktop's database role sees it, through libpq: the
// server checks a proof over its own nonce, hands out a token bound to the connection,
// and nothing captured on one connection works again or elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "security/api_store.h"
#include "security/audit.h"
#include "security/password.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

constexpr const char* kAnasPassword = "Clave-De-Ana-2026";

// One connection as a client role, calling the store's functions by hand.
class ApiClient {
 public:
  explicit ApiClient(const std::string& address) : link_(address) {}

  // The rows of a statement with text parameters (nullopt: NULL); the SQLSTATE of
  // its error in `state` ("" when it worked).
  std::vector<std::vector<std::string>> run(const std::string& sql,
                                            const std::vector<std::optional<std::string>>& params,
                                            std::string* state = nullptr) {
    auto answer = link_.run(sql, params);
    if (state != nullptr) {
      *state = answer.state;
    } else if (!answer.state.empty()) {
      ADD_FAILURE() << sql << ": " << answer.error;
    }
    return std::move(answer.rows);
  }

  // A begun attempt: its nonce and the proof the password gives over it.
  struct Begun {
    std::string nonce, proof, server_key;
  };
  Begun begin(const std::string& name, const std::string& password) {
    const auto b = run("SELECT * FROM ordav_api.begin_sign_in($1, $2, $3)", {name, "", "test"});
    EXPECT_EQ(b.at(0).at(0), "begun");
    const sectest::ClientProof made = sectest::prove(b[0], name, password, "");
    return {b[0][1], made.proof, made.server_key};
  }
  // finish_sign_in's row (outcome, failures, token, ...), or its SQLSTATE in `state`.
  std::vector<std::string> finish(const Begun& b, std::string* state = nullptr) {
    const auto rows = run("SELECT * FROM ordav_api.finish_sign_in($1, $2, NULL, $3)",
                          {b.nonce, b.proof, "test"}, state);
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }
  // The SQLSTATE asking for the token's session gives ("" when it is there).
  std::string session_state(const std::string& token) {
    std::string state;
    run("SELECT * FROM ordav_api.session($1)", {token}, &state);
    return state;
  }

 private:
  sectest::PgLink link_;
};

class ServerSignIn : public sectest::PgStoreTest {
 protected:
  void fill() override {
    owner->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());
    owner->add_user({"ana", "", kAnasPassword, false, false}, sectest::tester());
    desktop = place->login("desktop");
  }
  // How many sessions the server holds.
  int sessions() const {
    return std::stoi(sectest::first_cell(place->address(), "SELECT count(*) FROM sessions"));
  }
  std::string desktop;
};

TEST_F(ServerSignIn, TheRightProofSignsInAndTheServerProvesItHoldsTheVerifier) {
  ApiClient a(desktop);
  const auto begun = a.begin("ana", kAnasPassword);
  const auto done = a.finish(begun);
  ASSERT_EQ(done.at(0), "signed-in");
  EXPECT_EQ(done.at(3), "ana");
  EXPECT_EQ(done.at(4), "CORVENA");
  EXPECT_EQ(*sec::from_base64(done.at(7)),
            sec::server_signature(begun.server_key, sec::auth_message("ana", "", begun.nonce)));
  EXPECT_EQ(a.session_state(done.at(2)), "");
  // Only the token's hash is kept.
  const std::string kept = sectest::raw_sql(
      *place, "SELECT 1 / (SELECT count(*) FROM sessions WHERE token_hash = sha256(decode('" +
                  done.at(2) + "', 'base64')))");
  EXPECT_EQ(kept, "");
  // A wrong password's proof is a counted failure, and no session.
  const auto wrong = a.finish(a.begin("ana", "otra-clave-cualquiera"));
  EXPECT_EQ(wrong.at(0), "wrong-credentials");
  EXPECT_EQ(wrong.at(1), "1");
  EXPECT_EQ(wrong.at(2), "");
}

// A proof captured on the wire proves nothing a second time, on this connection or
// any other: its nonce is consumed, and a nonce belongs to the connection that began.
TEST_F(ServerSignIn, AReplayedProofIsRefused) {
  ApiClient a(desktop), b(desktop);
  const auto begun = a.begin("ana", kAnasPassword);
  std::string state;
  b.finish(begun, &state);  // another connection, before the owner finishes
  EXPECT_EQ(state, "OR004");
  ASSERT_EQ(a.finish(begun).at(0), "signed-in");
  a.finish(begun, &state);
  EXPECT_EQ(state, "OR004");
  b.finish(begun, &state);
  EXPECT_EQ(state, "OR004");
  // Nor does the old proof answer a new nonce.
  const auto fresh = a.begin("ana", kAnasPassword);
  const auto replay = a.finish({fresh.nonce, begun.proof, ""});
  EXPECT_EQ(replay.at(0), "wrong-credentials");
}

// The token works only on the connection that signed in, until sign-out or expiry.
TEST_F(ServerSignIn, ATokenIsBoundToItsConnectionAndEnds) {
  {
    ApiClient a(desktop), b(desktop);
    const std::string token = a.finish(a.begin("ana", kAnasPassword)).at(2);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(a.session_state(token), "");
    EXPECT_EQ(b.session_state(token), "OR005");
    ASSERT_EQ(b.finish(b.begin("ana", kAnasPassword)).at(0), "signed-in");  // left open
    // A server process that has the session's pid, as one started after the session's
    // had ended could be given it, is not the session's: it started at another time.
    ApiClient c(desktop);
    const auto move_to = [&](ApiClient& client) {
      return sectest::raw_sql(*place, "UPDATE sessions SET backend_pid = " +
                                          client.run("SELECT pg_backend_pid()", {}).at(0).at(0) +
                                          " WHERE token_hash = sha256(decode('" + token +
                                          "', 'base64'))");
    };
    ASSERT_EQ(move_to(c), "");
    EXPECT_EQ(c.session_state(token), "OR005");
    EXPECT_EQ(a.session_state(token), "OR005");
    ASSERT_EQ(move_to(a), "");
    EXPECT_EQ(a.session_state(token), "");

    // Expiry, as time or the owner's setting brings it.
    ASSERT_EQ(sectest::raw_sql(*place,
                               "UPDATE sessions SET expires_at = now() - interval '1 s' "
                               "WHERE token_hash = sha256(decode('" +
                                   token + "', 'base64'))"),
              "");
    EXPECT_EQ(a.session_state(token), "OR005");
    const std::string again = a.finish(a.begin("ana", kAnasPassword)).at(2);
    EXPECT_EQ(a.session_state(again), "");
    a.run("SELECT ordav_api.sign_out($1, 'test')", {again});
    EXPECT_EQ(a.session_state(again), "OR005");
  }
  // The connections are gone (the owner's own stays); a session whose server process
  // has ended is kept for its desktop to take up again, until its time is up.
  const std::string others =
      "SELECT 1 / (CASE WHEN count(*) <= 1 THEN 1 ELSE 0 END) FROM pg_stat_activity WHERE "
      "datname = current_database() AND pid <> pg_backend_pid() AND backend_type = 'client "
      "backend'";
  for (int i = 0; i < 500 && sectest::raw_sql(*place, others) != ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sessions(), 1) << "b's session is kept while nobody signs in";
  ApiClient d(desktop);
  ASSERT_EQ(d.finish(d.begin("ana", kAnasPassword)).at(0), "signed-in");
  EXPECT_EQ(sessions(), 2) << "b's session is kept within its time";
  ASSERT_EQ(sectest::raw_sql(*place,
                             "UPDATE sessions SET expires_at = now() - interval '1 s' "
                             "WHERE backend_pid <> " +
                                 d.run("SELECT pg_backend_pid()", {}).at(0).at(0)),
            "");
  ASSERT_EQ(d.finish(d.begin("ana", kAnasPassword)).at(0), "signed-in");
  EXPECT_EQ(sessions(), 2) << "b's session is swept once its time is up; d's two are live";
}

// An unknown name gets a salt and the standard recipe, the same each time, as a
// user's name would; and locks alike.
TEST_F(ServerSignIn, AnUnknownNameLooksLikeAKnownOne) {
  ApiClient a(desktop);
  const auto first = a.run("SELECT * FROM ordav_api.begin_sign_in('nadie', '', 't')", {});
  const auto second = a.run("SELECT * FROM ordav_api.begin_sign_in('NADIE ', '', 't')", {});
  EXPECT_EQ(first.at(0).at(6), second.at(0).at(6));
  EXPECT_EQ(sec::from_base64(first[0][6])->size(), sec::kSaltBytes);
  EXPECT_NE(first[0][1], second[0][1]);  // every attempt its own nonce
  EXPECT_EQ(first[0][3], "65536");
  for (int i = 3; i <= sec::kLockoutThreshold; ++i) {
    const auto r = a.finish(a.begin("nadie", "guess-" + std::to_string(i)));
    EXPECT_EQ(r.at(1), std::to_string(i));
  }
  EXPECT_EQ(a.finish(a.begin("nadie", kAnasPassword)).at(0), "locked");
}

// 30 desktops guess at once through the functions, the right password last: the
// server checks at most the threshold of them, and the right one finds the account
// locked.
TEST_F(ServerSignIn, ThirtyGuessesAtOnceGetAtMostTheThresholdChecked) {
  constexpr int kGuesses = 30;
  std::vector<std::unique_ptr<ApiClient>> desktops;
  desktops.reserve(kGuesses);
  for (int i = 0; i < kGuesses; ++i) desktops.push_back(std::make_unique<ApiClient>(desktop));
  std::atomic<int> signed_in{0}, answered{0};
  sectest::guess_at_once(*owner, kGuesses, kAnasPassword, [&](int i, const std::string& password) {
    ApiClient& c = *desktops[static_cast<std::size_t>(i)];
    const auto r = c.finish(c.begin("ana", password));
    if (r.at(0) == "signed-in") ++signed_in;
    if (r.at(0) == "wrong-credentials" || r.at(0) == "locked") ++answered;
  });
  EXPECT_EQ(signed_in, 0);
  EXPECT_EQ(answered, kGuesses);
  EXPECT_LE(sectest::passwords_checked(*owner, "ana"),
            static_cast<std::size_t>(sec::kLockoutThreshold));
  EXPECT_TRUE(owner->find_user("ana")->locked);
}

// The desktop's store does the exchange itself: what each refusal answers, and that
// no session is left behind by one.
TEST_F(ServerSignIn, TheClientsStoreAnswersEachRefusal) {
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  auto store = sec::open_api_store(sec::parse_address(desktop), options);
  EXPECT_EQ(store->sign_in("ana", kAnasPassword, "NOPE", {}).outcome,
            sec::SignInOutcome::UnknownApplication);
  owner->set_disabled("admin", true, sectest::tester());
  EXPECT_EQ(store->sign_in("admin", "contrasena-admin", "", {}).outcome,
            sec::SignInOutcome::WrongCredentials);
  for (int i = 1; i <= sec::kLockoutThreshold; ++i) {
    const auto r = store->sign_in("ana", "otra-clave-" + std::to_string(i), "", {});
    EXPECT_EQ(r.failed_attempts, i);
    EXPECT_EQ(r.outcome, i < sec::kLockoutThreshold ? sec::SignInOutcome::WrongCredentials
                                                    : sec::SignInOutcome::Locked);
    EXPECT_FALSE(r.session);
  }
  EXPECT_EQ(store->sign_in("ana", kAnasPassword, "", {}).outcome, sec::SignInOutcome::Locked);
  EXPECT_FALSE(store->session());
  EXPECT_EQ(sectest::raw_sql(*place, "SELECT 1 / (1 - count(*)) FROM sessions"), "");
}

// A desktop signs in through its store: the session and its decisions come back, the
// token serves the calls after it, a password kept from its Latin-1 form signs in by
// its second proof, and signing out (or in again) ends the session on the server.
TEST_F(ServerSignIn, TheClientsStoreSignsInAndOut) {
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  auto store = sec::open_api_store(sec::parse_address(desktop), options);
  const auto r = store->sign_in("ANA ", kAnasPassword, "corvena", {"ana", "test"});
  ASSERT_EQ(r.outcome, sec::SignInOutcome::SignedIn);
  ASSERT_TRUE(r.session);
  EXPECT_EQ(r.session->user, "ana");
  EXPECT_EQ(r.session->application, "CORVENA");
  EXPECT_FALSE(r.session->administrator);
  ASSERT_TRUE(r.decisions);
  EXPECT_EQ(r.decisions->user().name, "ana");
  EXPECT_EQ(store->session(), r.session);
  EXPECT_EQ(sessions(), 1) << "one session on the server";

  // Set from the Latin-1 form by an older desktop: the second proof signs in.
  const std::string typed = "contraseña-vieja";
  sec::HashParameters p = sec::parameters_for(sec::PasswordCost::Minimal);
  const std::string salt = sec::random_bytes(sec::kSaltBytes);
  const std::string old =
      sec::verifier_from(sec::derive(*sec::latin1_form(typed), salt, p), salt, p).text();
  ASSERT_EQ(sectest::raw_sql(
                *place, "UPDATE users SET password_hash = '" + old + "' WHERE name_key = 'ANA'"),
            "");
  EXPECT_EQ(store->sign_in("ana", typed, "", {}).outcome, sec::SignInOutcome::SignedIn);
  EXPECT_EQ(sessions(), 1) << "signing in again ended the session before";

  store->sign_out({"ana", "test"});
  EXPECT_FALSE(store->session());
  EXPECT_EQ(sessions(), 0) << "no session left";
  EXPECT_THROW(store->load_decisions("ana", "CORVENA"), sec::StoreError);
}

// A password an administrator set: the desktop's session says it must be replaced, the
// user's own new one takes its place on the server, and only the new one signs in.
TEST_F(ServerSignIn, AnAdministratorsPasswordIsReplacedByTheUsersOwn) {
  owner->set_password("ana", "puesta-por-admin", sectest::tester());
  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  auto store = sec::open_api_store(sec::parse_address(desktop), options);
  const auto r = store->sign_in("ana", "puesta-por-admin", "", {"ana", "test"});
  ASSERT_EQ(r.outcome, sec::SignInOutcome::SignedIn);
  ASSERT_TRUE(r.session);
  EXPECT_TRUE(r.session->must_change_password);
  ASSERT_TRUE(r.decisions);
  EXPECT_EQ(r.decisions->user().name, "ana");
  // The server holds the session to it, whatever the client would do.
  EXPECT_EQ(sectest::error_of([&] { store->load_decisions("ana", "CORVENA"); }).fault(),
            sec::Fault::NotPermitted);
  EXPECT_THROW(store->change_password("admin", "otra-distinta-1", {"ana", "test"}),
               sec::StoreError);
  store->change_password("ana", "elegida-por-ana", {"ana", "test"});
  EXPECT_FALSE(store->session()->must_change_password);
  EXPECT_TRUE(store->load_decisions("ana", "CORVENA")->known_user());
  EXPECT_FALSE(owner->find_user("ana")->must_change_password);
  store->sign_out({"ana", "test"});
  EXPECT_EQ(store->sign_in("ana", "puesta-por-admin", "", {}).outcome,
            sec::SignInOutcome::WrongCredentials);
  const auto again = store->sign_in("ana", "elegida-por-ana", "", {});
  ASSERT_EQ(again.outcome, sec::SignInOutcome::SignedIn);
  EXPECT_FALSE(again.session->must_change_password);
}

}  // namespace
