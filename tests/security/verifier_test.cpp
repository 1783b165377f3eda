// The stored verifier: what it is made of, what converts into it, what a proof over a
// nonce proves, and stores of the older hashes migrating with every password working.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "security/audit.h"
#include "security/errors.h"
#include "security/password.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

// What stores kept before verifiers: libsodium's own text.
std::string older_hash(const std::string& bytes,
                       unsigned long long ops = crypto_pwhash_OPSLIMIT_MIN,
                       std::size_t mem = crypto_pwhash_MEMLIMIT_MIN) {
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str(out, bytes.data(), bytes.size(), ops, mem), 0);
  return out;
}

TEST(Verifier, ConvertsAnOlderHashWithoutThePassword) {
  const std::string old = older_hash("una-clave-cualquiera");
  const std::string verifier = sec::convert_hash(old);
  EXPECT_EQ(verifier.rfind("$ordav-scram$argon2id$v=19$m=8,t=1,p=1$", 0), 0u) << verifier;
  EXPECT_TRUE(sec::verify_password("una-clave-cualquiera", verifier));
  EXPECT_FALSE(sec::verify_password("una-clave-cualquierA", verifier));
  EXPECT_EQ(sec::convert_hash(verifier), verifier);  // a verifier stays as it is
  // The same password made anew gets another salt, so another verifier, and both work.
  const std::string fresh = sec::make_verifier("una-clave-cualquiera", sec::PasswordCost::Minimal);
  EXPECT_NE(fresh, verifier);
  EXPECT_TRUE(sec::verify_password("una-clave-cualquiera", fresh));
}

TEST(Verifier, RefusesWhatNoClientCouldDeriveSayingWhy) {
  const std::string old = older_hash("una-clave-cualquiera");
  const std::string good = sec::make_verifier("una-clave-cualquiera", sec::PasswordCost::Minimal);
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    std::string text, why;
  };
  const std::vector<Case> cases = {
      {"", "is neither"},
      {"plain text", "is neither"},
      {replaced(old, "p=1", "p=2"), "one lane"},
      {replaced(old, "m=8,", "m=2097152,"), "KiB of memory"},
      {replaced(old, "$argon2id$", "$argon2i$"), "Argon2i needs at least 3"},
      {old.substr(0, old.rfind('$')), "does not end in a salt and a hash"},
      {old + "AAAA", "Argon2 output of"},
      {replaced(good, "p=1", "p=3"), "one lane"},
      {replaced(good, "t=1", "t=11"), "passes"},
      {good.substr(0, good.rfind('$')), "two keys"},
      {good + "$QUFB", "two keys"},
      {replaced(good, "$ordav-scram$argon2id", "$ordav-scram$argon2d"), "neither Argon2id"},
  };
  for (const Case& c : cases) {
    try {
      sec::convert_hash(c.text);
      ADD_FAILURE() << "converted " << c.text;
    } catch (const sec::StoreError& e) {
      EXPECT_EQ(e.fault(), sec::Fault::BadInput);
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    EXPECT_FALSE(sec::verify_password("una-clave-cualquiera", c.text)) << c.text;
  }
  // A verifier's keys and salt are checked for their lengths as well as their letters.
  sec::Verifier v = sec::parse_verifier(good);
  v.salt.pop_back();
  EXPECT_THROW(sec::parse_verifier(v.text()), sec::StoreError);
}

// A proof is good for its own message only, so one captured from an attempt proves
// nothing for the next one's nonce; and it never holds what would sign in anew.
TEST(Verifier, AProofIsBoundToItsNonce) {
  const std::string verifier =
      sec::make_verifier("una-clave-cualquiera", sec::PasswordCost::Minimal);
  const sec::Verifier v = sec::parse_verifier(verifier);
  const std::string salted =
      sec::derive(sec::normal_password("una-clave-cualquiera"), v.salt, v.parameters);
  const std::string first = sec::auth_message("ANA", "CORVENA", "nonce-1");
  const std::string proof = sec::client_proof(salted, first);
  EXPECT_TRUE(sec::check_proof(v, first, proof));
  EXPECT_FALSE(sec::check_proof(v, sec::auth_message("ANA", "CORVENA", "nonce-2"), proof));
  EXPECT_FALSE(sec::check_proof(v, sec::auth_message("DORA", "CORVENA", "nonce-1"), proof));
  const std::string wrong = sec::derive("otra-clave-cualquiera", v.salt, v.parameters);
  EXPECT_FALSE(sec::check_proof(v, first, sec::client_proof(wrong, first)));
  EXPECT_FALSE(sec::check_proof(v, first, proof.substr(1)));
  // The server's answer is what the client can check from its own derivation.
  EXPECT_EQ(sec::server_signature(v.server_key, first),
            sec::server_signature(sec::server_key_of(salted), first));
}

// A store of version 8 kept crypto_pwhash_str hashes; opening it converts each one,
// and every password signs in as before, the Latin-1 and costlier ones too.
using OlderStore = sectest::PlaceTest;

TEST_P(OlderStore, MigratesWithEveryPasswordWorking) {
  const sec::Actor a = sectest::tester();
  struct Person {
    std::string name, password, hash;
  };
  std::vector<Person> people = {
      {"admin", "contrasena-admin", ""},
      {"ana", "contrasena-ana", ""},
      {"josé", "contraseña-josé", ""},  // hashed from its Latin-1 form by an old desktop
      {"dora", "contrasena-dora", ""},  // at the standard cost
  };
  {
    auto store = sec::Store::open(place->address(), sectest::test_options());
    store->initialize({"admin", people[0].password, "ADM", "CORVENA", ""}, a);
    for (std::size_t i = 1; i < people.size(); ++i) {
      store->add_user({people[i].name, "", people[i].password, false, false}, a);
    }
    store->add_user({"rosa", "", "contrasena-rosa", false, false}, a);
  }
  people[0].hash = older_hash(people[0].password);
  people[1].hash = older_hash(people[1].password);
  people[2].hash = older_hash(*sec::latin1_form(people[2].password));
  people[3].hash = older_hash(people[3].password, sec::kStandardOpsLimit, sec::kStandardMemLimit);
  // One no client can derive (two lanes): it cannot convert.
  std::string two_lanes = older_hash("contrasena-rosa");
  two_lanes.replace(two_lanes.find("p=1"), 3, "p=2");
  std::string back = sectest::undo_version_9(GetParam());
  for (const Person& p : people) {
    back += "UPDATE users SET password_hash = '" + p.hash + "' WHERE name = '" + p.name + "';";
  }
  back += "UPDATE users SET password_hash = '" + two_lanes + "' WHERE name = 'rosa';";
  back += "UPDATE store_info SET schema_version = 8;";
  ASSERT_EQ(sectest::raw_sql(*place, back), "");

  auto store = sec::Store::open(place->address(), sectest::test_options());
  for (const auto& u : store->export_contents().users) {
    EXPECT_EQ(u.password_hash.rfind("$ordav-scram$", 0), 0u) << u.user.name;
  }
  for (const Person& p : people) {
    EXPECT_EQ(store->sign_in(p.name, p.password, "", a).outcome, sec::SignInOutcome::SignedIn)
        << p.name;
  }
  EXPECT_EQ(store->sign_in("rosa", "contrasena-rosa", "", a).outcome,
            sec::SignInOutcome::WrongCredentials);
  sec::AuditFilter f;
  f.action = sec::audit::kPasswordsConverted;
  const auto converted = store->query_audit(f);
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0].origin, "schema migration 9");
  EXPECT_NE(converted[0].detail.find("4 password hashes"), std::string::npos)
      << converted[0].detail;
  EXPECT_NE(converted[0].detail.find("rosa (the password hash asks for p=2"), std::string::npos)
      << converted[0].detail;
  // Nothing in the trail holds a hash or a verifier.
  for (const auto& e : store->query_audit({})) {
    EXPECT_EQ(e.detail.find("$argon2"), std::string::npos) << e.detail;
    EXPECT_EQ(e.detail.find("$ordav-scram"), std::string::npos) << e.detail;
  }
  // An administrator's new password for her works at once.
  store->set_password("rosa", "contrasena-nueva", a);
  EXPECT_EQ(store->sign_in("rosa", "contrasena-nueva", "", a).outcome,
            sec::SignInOutcome::SignedIn);
}

// An export made before verifiers imports with its hashes converted, into either back
// end, and an export of either back end imports into the other.
TEST(OlderStore, ExportsCarryOneFormatAcrossBackEnds) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  const sec::Actor a = sectest::tester();
  sectest::Place lite(sec::Backend::SQLite), pg(sec::Backend::PostgreSQL);
  auto from = sec::Store::open(lite.address(), sectest::test_options());
  from->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, a);
  from->add_user({"ana", "", "contrasena-ana", false, false}, a);
  sec::Contents older = from->export_contents();
  for (auto& u : older.users) {
    if (u.user.name == "ana") u.password_hash = older_hash("contrasena-ana");
  }
  older.schema_version = 8;

  auto to = sec::Store::open(pg.address(), sectest::test_options());
  to->import_contents(older, a);
  EXPECT_EQ(to->sign_in("ana", "contrasena-ana", "", a).outcome, sec::SignInOutcome::SignedIn);
  EXPECT_EQ(to->sign_in("admin", "contrasena-admin", "", a).outcome, sec::SignInOutcome::SignedIn);
  // ... and back the other way, as PostgreSQL exports it.
  sectest::Place again(sec::Backend::SQLite);
  auto back = sec::Store::open(again.address(), sectest::test_options());
  back->import_contents(to->export_contents(), a);
  EXPECT_EQ(back->sign_in("ana", "contrasena-ana", "", a).outcome, sec::SignInOutcome::SignedIn);
  for (const auto& u : back->export_contents().users) {
    EXPECT_EQ(u.password_hash.rfind("$ordav-scram$", 0), 0u) << u.user.name;
  }
}

ORDAV_BOTH_BACKENDS(OlderStore);

}  // namespace
