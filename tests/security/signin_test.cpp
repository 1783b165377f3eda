// Signing in: one answer for a wrong user and a wrong password, a lock after
// kLockoutThreshold failures in a row that only an administrator lifts, every attempt
// audited, and the password itself never written anywhere.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "security/audit.h"
#include "security/password.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

constexpr const char* kPassword = "Clave-De-Ana-2026";

class SignIn : public sectest::StoreTest {
 protected:
  void fill(sec::Store& owner, const sec::Actor& a) override {
    owner.add_user({"ana", "OPER", kPassword, true, true}, a);
    owner.set_rule({"CORVENA", sec::Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow,
                    sec::Rights::from_digits("1100")},
                   a);
  }
  sec::SignInResult sign_in(const std::string& user, const std::string& password,
                            const std::string& application = "") {
    return store->sign_in(user, password, application, {user, "desktop@test"});
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& e : store->query_audit({})) out.push_back(e.action);
    return out;
  }
};

TEST_P(SignIn, GoodPasswordLoadsTheUsersDecisionsAndPreferences) {
  const auto r = sign_in("ANA ", kPassword, "corvena");
  ASSERT_EQ(r.outcome, sec::SignInOutcome::SignedIn);
  ASSERT_TRUE(r.decisions);
  EXPECT_EQ(r.decisions->user().name, "ana");
  EXPECT_EQ(r.decisions->user().group, "OPER");
  EXPECT_TRUE(r.decisions->user().hide_tree);
  EXPECT_TRUE(r.decisions->user().floating);
  EXPECT_EQ(r.decisions->application().code, "CORVENA");
  EXPECT_EQ(r.decisions->application().version_text, "Version 2.1");
  EXPECT_EQ(r.decisions->decide("Ordav:TreeApp").rights.digits(), "1100");
  const auto last = store->query_audit({"ana", sec::audit::kSignIn, "", 1});
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].origin, "desktop@test");
  EXPECT_EQ(last[0].application, "CORVENA");
}

// A client signs in (on PostgreSQL through the server's functions, which key the name
// themselves) with any spelling of a name beyond ASCII, and the session is the user's
// as the store holds it; a name with another letter (Ñ is not N) is nobody's.
TEST_P(SignIn, ANameBeyondAsciiSignsInHoweverItIsSpelt) {
  store->add_user({"Núñez", "OPER", kPassword, false, false}, sectest::tester());
  auto client = open_client();
  for (const char* spelling : {"Núñez", "NÚÑEZ", "nu\u0301n\u0303ez  "}) {
    const auto r = client->sign_in(spelling, kPassword, "corvena", {"", "desktop@test"});
    ASSERT_EQ(r.outcome, sec::SignInOutcome::SignedIn) << spelling;
    EXPECT_EQ(r.decisions->user().name, "Núñez");
    EXPECT_EQ(r.decisions->decide("Ordav:TreeApp").rights.digits(), "1100");
    client->sign_out({"", "desktop@test"});
  }
  EXPECT_EQ(client->sign_in("Ñuñez", kPassword, "corvena", {"", "desktop@test"}).outcome,
            sec::SignInOutcome::WrongCredentials);
}

TEST_P(SignIn, WrongUserAndWrongPasswordGetTheSameAnswer) {
  const auto wrong_password = sign_in("ana", "not-her-password");
  const auto wrong_user = sign_in("nadie", kPassword);
  const auto disabled = [&] {
    store->set_disabled("admin", true, sectest::tester());
    return sign_in("admin", "contrasena-admin");
  }();
  for (const auto* r : {&wrong_password, &wrong_user, &disabled}) {
    EXPECT_EQ(r->outcome, sec::SignInOutcome::WrongCredentials);
    EXPECT_FALSE(r->decisions);
  }
  // Counted alike, so the count tells nothing either.
  EXPECT_EQ(wrong_user.failed_attempts, 1);
  EXPECT_EQ(wrong_password.failed_attempts, 1);
  // The store still knows which it was.
  EXPECT_EQ(store->query_audit({"nadie", sec::audit::kSignInFailed, "", 0}).size(), 1u);
  EXPECT_EQ(store->query_audit({"admin", sec::audit::kSignInRefused, "", 0}).size(), 1u);
}

TEST_P(SignIn, FailuresInARowLockUntilAnAdministratorUnlocks) {
  for (int i = 1; i < sec::kLockoutThreshold; ++i) {
    EXPECT_EQ(sign_in("ana", "guess-" + std::to_string(i)).outcome,
              sec::SignInOutcome::WrongCredentials);
  }
  // A success in between starts the count again.
  ASSERT_EQ(sign_in("ana", kPassword).outcome, sec::SignInOutcome::SignedIn);
  EXPECT_EQ(store->find_user("ana")->failed_attempts, 0);
  for (int i = 1; i < sec::kLockoutThreshold; ++i) sign_in("ana", "guess");
  EXPECT_EQ(sign_in("ana", "guess").outcome, sec::SignInOutcome::Locked);
  EXPECT_TRUE(store->find_user("ana")->locked);
  // Locked: even the right password is refused, and says why.
  EXPECT_EQ(sign_in("ana", kPassword).outcome, sec::SignInOutcome::Locked);
  store->unlock_user("ana", sectest::tester());
  EXPECT_FALSE(store->find_user("ana")->locked);
  EXPECT_EQ(store->find_user("ana")->failed_attempts, 0);
  EXPECT_EQ(sign_in("ana", kPassword).outcome, sec::SignInOutcome::SignedIn);
  const auto locks = store->query_audit({"ana", sec::audit::kUserLocked, "", 0});
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(store->query_audit({"ana", sec::audit::kUserUnlocked, "", 0}).size(), 1u);
}

TEST_P(SignIn, TheApplicationMayBeLeftOutOnlyWhenThereIsOne) {
  EXPECT_EQ(sign_in("ana", kPassword, "").outcome, sec::SignInOutcome::SignedIn);
  EXPECT_EQ(sign_in("ana", kPassword, "NOEXISTE").outcome, sec::SignInOutcome::UnknownApplication);
  store->add_application({"OTRA", ""}, sectest::tester());
  EXPECT_EQ(sign_in("ana", kPassword, "").outcome, sec::SignInOutcome::UnknownApplication);
  EXPECT_EQ(sign_in("ana", kPassword, "OTRA").outcome, sec::SignInOutcome::SignedIn);
}

TEST_P(SignIn, ThePasswordIsNeverWrittenAnywhere) {
  sign_in("ana", kPassword);
  sign_in("ana", "Mistyped-Secret-99");
  sign_in("nadie", kPassword);
  store->set_password("ana", "Nueva-Clave-Secreta", sectest::tester());
  const sec::Contents all = store->export_contents();
  std::string everything;
  for (const auto& e : all.audit) everything += e.actor + e.user + e.detail + e.procedure + "\n";
  for (const auto& u : all.users) everything += u.password_hash + "\n";
  EXPECT_EQ(everything.find(kPassword), std::string::npos);
  EXPECT_EQ(everything.find("Nueva-Clave-Secreta"), std::string::npos);
  EXPECT_EQ(everything.find("Mistyped-Secret-99"), std::string::npos);
  for (const auto& u : all.users) EXPECT_EQ(u.password_hash.rfind("$ordav-scram$argon2id$", 0), 0u);
  if (GetParam() == sec::Backend::SQLite) {
    // Not in the file or its log either, in any form we could have written.
    store.reset();
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(place->address() + suffix, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(bytes.str().find(kPassword), std::string::npos) << suffix;
      EXPECT_EQ(bytes.str().find("Nueva-Clave-Secreta"), std::string::npos) << suffix;
    }
  }
}

TEST_P(SignIn, NewPasswordsAreCheckedBeforeAnythingIsWritten) {
  const auto before = store->query_audit({}).size();
  for (const char* bad : {"", "short", "1234567"}) {
    EXPECT_THROW(store->set_password("ana", bad, sectest::tester()), sec::StoreError) << bad;
  }
  EXPECT_THROW(store->set_password("ana", std::string("with\0nul-inside", 15), sectest::tester()),
               sec::StoreError);
  EXPECT_EQ(store->query_audit({}).size(), before);
  EXPECT_EQ(sign_in("ana", kPassword).outcome, sec::SignInOutcome::SignedIn);
}

ORDAV_BOTH_BACKENDS(SignIn);

TEST(Passwords, StandardHashesUseArgon2idWithTheDocumentedCost) {
  const std::string hash = sec::make_verifier("una-clave-cualquiera");
  EXPECT_EQ(hash.rfind("$ordav-scram$argon2id$v=19$m=65536,t=3,p=1$", 0), 0u) << hash;
  EXPECT_TRUE(sec::verify_password("una-clave-cualquiera", hash));
  EXPECT_FALSE(sec::verify_password("una-clave-cualquierA", hash));
  EXPECT_FALSE(sec::verify_password("una-clave-cualquiera", "not a hash"));
  EXPECT_FALSE(sec::needs_rehash(hash, sec::PasswordCost::Standard));
  const std::string cheap = sec::make_verifier("una-clave-cualquiera", sec::PasswordCost::Minimal);
  EXPECT_TRUE(sec::needs_rehash(cheap, sec::PasswordCost::Standard));
  EXPECT_NE(sec::make_verifier("una-clave-cualquiera"), hash);  // salted
}

// A stored hash asking for absurd work matches nothing, at once: a sign-in against it
// neither runs for hours nor takes gigabytes.
TEST(Passwords, AHashBeyondTheBoundsMatchesNothing) {
  const std::string hash = sec::make_verifier("una-clave-cualquiera", sec::PasswordCost::Minimal);
  ASSERT_EQ(hash.rfind("$ordav-scram$argon2id$v=19$m=8,t=1,p=1$", 0), 0u) << hash;
  ASSERT_TRUE(sec::verify_password("una-clave-cualquiera", hash));
  for (const char* params : {"m=8,t=4294967295,p=1", "m=2097152,t=1,p=1", "m=8,t=1,p=16",
                             "m=4,t=1,p=1", "m=8,t=0,p=1", "m=8,t=99999999999999,p=1"}) {
    std::string bad = hash;
    bad.replace(std::string("$ordav-scram$argon2id$v=19$").size(),
                std::string("m=8,t=1,p=1").size(), params);
    EXPECT_FALSE(sec::verify_password("una-clave-cualquiera", bad)) << bad;
    EXPECT_THROW(sec::check_hash(bad), sec::StoreError) << bad;
  }
  EXPECT_EQ(sec::check_hash(sec::make_verifier("una-clave-cualquiera")).memory_kib, 65536u);
}

// A hash made with other parameters is replaced at the next good sign-in.
TEST(Passwords, AnOldHashIsReplacedAtTheNextGoodSignIn) {
  sectest::Place place(sec::Backend::SQLite);
  {
    auto cheap = sec::Store::open(place.address(), sectest::test_options());
    cheap->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());
  }
  sec::OpenOptions standard = sectest::test_options();
  standard.password_cost = sec::PasswordCost::Standard;
  auto store = sec::Store::open(place.address(), standard);
  const auto before = store->export_contents().users.at(0).password_hash;
  ASSERT_EQ(store->sign_in("admin", "contrasena-admin", "", sectest::tester()).outcome,
            sec::SignInOutcome::SignedIn);
  const auto after = store->export_contents().users.at(0).password_hash;
  EXPECT_NE(after, before);
  EXPECT_FALSE(sec::needs_rehash(after, sec::PasswordCost::Standard));
  EXPECT_EQ(store->sign_in("admin", "contrasena-admin", "", sectest::tester()).outcome,
            sec::SignInOutcome::SignedIn);
}

// The same password typed as composed or decomposed characters, or in full-width
// forms, is one password (NFKC); one character for another is not.
TEST(Passwords, AreCheckedInTheirNormalForm) {
  const std::string hash = sec::make_verifier("Begoña-clave", sec::PasswordCost::Minimal);
  EXPECT_TRUE(sec::verify_password("Begoña-clave", hash));
  EXPECT_TRUE(sec::verify_password("Begon\u0303a-clave", hash));  // n and a combining tilde
  EXPECT_FALSE(sec::verify_password("Begona-clave", hash));
  const std::string wide = sec::make_verifier("\uFF21bc-12345", sec::PasswordCost::Minimal);
  EXPECT_TRUE(sec::verify_password("Abc-12345", wide));
  // Every character counts: a first administrator's Cyrillic password is not the
  // same as any other Cyrillic text of its length.
  const std::string cyrillic = sec::make_verifier("пароль-секрет", sec::PasswordCost::Minimal);
  EXPECT_TRUE(sec::verify_password("пароль-секрет", cyrillic));
  EXPECT_FALSE(sec::verify_password("ЖЖЖЖЖЖ-ЖЖЖЖЖЖ", cyrillic));
  EXPECT_FALSE(sec::verify_password(std::string(6, '?') + "-" + std::string(6, '?'), cyrillic));
  EXPECT_THROW(sec::make_verifier("clave-\xF1-latin1", sec::PasswordCost::Minimal),
               sec::StoreError);
  EXPECT_EQ(sec::latin1_form("contraseña"), std::optional<std::string>("contrase\xF1"
                                                                       "a"));
  EXPECT_EQ(sec::latin1_form("password"), std::nullopt);  // both forms are one
  EXPECT_EQ(sec::latin1_form("Łukasz-clave"), std::nullopt);
}

// A password the desktop hashed from its Latin-1 form signs in once more as typed,
// and its hash is then made from the UTF-8 form.
TEST_P(SignIn, APasswordHashedFromItsLatin1FormIsRehashedOnSuccess) {
  const std::string typed = "contraseña-vieja";
  const std::string hash = [&] {
    const std::string old = *sec::latin1_form(typed);
    char out[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(out, old.data(), old.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return std::string(out);
  }();
  sec::Contents contents = store->export_contents();
  for (auto& u : contents.users) {
    if (u.user.name == "ana") u.password_hash = hash;
  }
  store->import_contents(contents, sectest::tester());
  EXPECT_EQ(sign_in("ana", "contrasena-vieja").outcome, sec::SignInOutcome::WrongCredentials);
  ASSERT_EQ(sign_in("ana", typed).outcome, sec::SignInOutcome::SignedIn);
  std::string now;
  for (const auto& u : store->export_contents().users) {
    if (u.user.name == "ana") now = u.password_hash;
  }
  EXPECT_NE(now, hash);
  EXPECT_TRUE(sec::verify_password(typed, now));
  EXPECT_FALSE(sec::verify_latin1_form(typed, now));
  EXPECT_EQ(sign_in("ana", typed).outcome, sec::SignInOutcome::SignedIn);
}

}  // namespace
