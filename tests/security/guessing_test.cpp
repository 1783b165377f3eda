// Sign-in under attack, on both back ends: guesses run at once never get more checks
// than the lockout allows, names that are no user's are counted and locked as users
// are (in a table that stays bounded), and a sign-in that renews a hash never undoes
// a password set meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "security/audit.h"
#include "security/password.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

constexpr const char* kPassword = "Clave-De-Ana-2026";

class Guessing : public sectest::StoreTest {
 protected:
  void fill(sec::Store&, const sec::Actor& a) override {
    store = open();
    store->add_user({"ana", "", kPassword, false, false}, a);
  }
  std::unique_ptr<sec::Store> open(sec::Access access = sec::Access::Owner) {
    sec::OpenOptions options = sectest::test_options();
    options.busy_timeout_ms = 10000;
    options.access = access;
    return sec::Store::open(place->address(), options);
  }
};

TEST_P(Guessing, ThirtyGuessesAtOnceGetAtMostTheThresholdChecked) {
  constexpr int kGuesses = 30;
  std::vector<std::unique_ptr<sec::Store>> desktops;
  desktops.reserve(kGuesses);
  for (int i = 0; i < kGuesses; ++i) desktops.push_back(open(sec::Access::Client));
  std::atomic<int> signed_in{0}, answered_wrong{0}, answered_locked{0};
  sectest::guess_at_once(*store, kGuesses, kPassword, [&](int i, const std::string& password) {
    const auto r = desktops[static_cast<std::size_t>(i)]->sign_in("ana", password, "", {"x", "y"});
    if (r.outcome == sec::SignInOutcome::SignedIn) ++signed_in;
    if (r.outcome == sec::SignInOutcome::WrongCredentials) ++answered_wrong;
    if (r.outcome == sec::SignInOutcome::Locked) ++answered_locked;
  });

  EXPECT_EQ(signed_in, 0);
  EXPECT_LE(sectest::passwords_checked(*store, "ana"),
            static_cast<std::size_t>(sec::kLockoutThreshold));
  EXPECT_EQ(answered_wrong + answered_locked, kGuesses);
  EXPECT_TRUE(store->find_user("ana")->locked);
  // Locked, the right password is answered as any other guess.
  EXPECT_EQ(open(sec::Access::Client)->sign_in("ana", kPassword, "", {}).outcome,
            sec::SignInOutcome::Locked);
}

TEST_P(Guessing, AnUnknownNameIsAnsweredAsAUserIs) {
  // The same guesses against a user and against a name that is no one's.
  for (int i = 1; i <= sec::kLockoutThreshold + 2; ++i) {
    SCOPED_TRACE(i);
    const auto known = store->sign_in("ana", "guess-" + std::to_string(i), "", {});
    const auto unknown = store->sign_in("nadie", "guess-" + std::to_string(i), "", {});
    EXPECT_EQ(unknown.outcome, known.outcome);
    EXPECT_EQ(unknown.failed_attempts, known.failed_attempts);
    EXPECT_FALSE(unknown.decisions);
  }
  EXPECT_EQ(store->sign_in("nadie", kPassword, "", {}).outcome, sec::SignInOutcome::Locked);
  EXPECT_EQ(store->query_audit({"nadie", sec::audit::kUserLocked, "", 0}).size(), 1u);

  // An unknown name's count is forgotten after a quiet day...
  ASSERT_EQ(sectest::raw_sql(*place, "UPDATE unknown_names SET last_at = '2020-01-01T00:00:00Z'"),
            "");
  const auto later = store->sign_in("nadie", "guess", "", {});
  EXPECT_EQ(later.outcome, sec::SignInOutcome::WrongCredentials);
  EXPECT_EQ(later.failed_attempts, 1);
  // ...and a name that becomes a user's starts afresh.
  store->add_user({"nadie", "", "contrasena-nueva", false, false}, sectest::tester());
  EXPECT_EQ(store->sign_in("nadie", "contrasena-nueva", "", {}).outcome,
            sec::SignInOutcome::SignedIn);
}

TEST_P(Guessing, TheTableOfUnknownNamesStaysBounded) {
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(sec::kUnknownNamesKept + 50) +
      ") INSERT INTO unknown_names (name_key, failed_attempts, locked, last_at) "
      "SELECT 'NAME' || i, 1, 0, '2099-01-01T00:00:00.000Z' FROM n";
  ASSERT_EQ(sectest::raw_sql(*place, fill), "");
  store->sign_in("otro", "guess-one", "", {});
  const std::string over =
      "SELECT 1 / (CASE WHEN count(*) <= " + std::to_string(sec::kUnknownNamesKept) +
      " THEN 1 ELSE 0 END) FROM unknown_names";
  EXPECT_EQ(sectest::raw_sql(*place, over), "") << "more than the cap are kept";
}

// A sign-in that renews a hash made with other parameters races an administrator
// setting a new password: the new password always stands.
TEST_P(Guessing, APasswordSetDuringASignInIsNeverUndone) {
  constexpr const char* kOld = "contrasena-vieja";
  // Other parameters than the store's own: a good sign-in renews it.
  sec::HashParameters other = sec::parameters_for(sec::PasswordCost::Minimal);
  other.passes += 1;
  const std::string salt = sec::random_bytes(sec::kSaltBytes);
  const std::string old_hash =
      sec::verifier_from(sec::derive(kOld, salt, other), salt, other).text();
  ASSERT_TRUE(sec::needs_rehash(old_hash, sec::PasswordCost::Minimal));
  auto desktop = open(sec::Access::Client);
  int lost = 0;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(sectest::raw_sql(*place, std::string("UPDATE users SET password_hash = '") +
                                           old_hash + "' WHERE name_key = 'ANA'"),
              "");
    const std::string fresh = "contrasena-nueva-" + std::to_string(round);
    sectest::StartLine line;
    std::thread signing([&] {
      line.wait();
      desktop->sign_in("ana", kOld, "", {});
    });
    std::thread setting([&] {
      line.wait();
      store->set_password("ana", fresh, sectest::tester());
    });
    line.release();
    signing.join();
    setting.join();
    if (store->sign_in("ana", fresh, "", {}).outcome != sec::SignInOutcome::SignedIn) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds;
}

ORDAV_BOTH_BACKENDS(Guessing);

}  // namespace
