#include "security/store_signin.h"

#include <sodium.h>

#include "security/audit.h"
#include "security/names.h"
#include "security/store_rules.h"
#include "security/utf8.h"

namespace sec::core {

using sql::Row;
using sql::Rows;

SignInResult SignInDesk::sign_in(std::string_view user, std::string_view password,
                                 std::string_view application, const Actor& origin) {
  const std::string name = printable(user, kUserWidth + 10);
  SignInResult result;
  // 1. What the store says about the name and the application (no lock held after).
  std::optional<Row> found;
  const std::string app_code = core_.read([&] {
    std::string code = core_.resolve_application(application);
    // A name that is not UTF-8 is nobody's (every stored name is): it fails as an
    // unknown name does, audited with its bytes escaped, and is never sent to the store.
    if (is_utf8(user)) {
      const Rows rows =
          core_.db().query(std::string(kUserColumns) + "WHERE u.name_key = ?", {name_key(user)});
      if (!rows.empty()) found = rows[0];
    }
    return code;
  });
  if (app_code.empty()) {
    result.outcome = SignInOutcome::UnknownApplication;
    core_.write([&] {
      core_.audit(origin, audit::kSignInFailed, name, printable(application, 20), "",
                  "unknown application");
    });
    return result;
  }
  // 2. The password, away from the store: an unknown name costs the same as a known one.
  const bool exists = found.has_value();
  const User record = exists ? read_user(*found) : User{};
  if (exists && record.locked) {
    result.outcome = SignInOutcome::Locked;
    result.failed_attempts = record.failed_attempts;
    core_.write([&] {
      core_.audit(origin, audit::kSignInRefused, record.name, app_code, "", "user is locked");
    });
    return result;
  }
  const std::string hash = exists ? found->text(8) : dummy_hash();
  const bool good = verify_password(password, hash) && exists;
  std::string new_hash;
  if (good && !record.disabled && needs_rehash(hash, core_.options().password_cost)) {
    new_hash = hash_password(password, core_.options().password_cost);
  }
  // 3. The outcome, written in one transaction, with the decisions read inside it.
  core_.write([&] {
    sql::Connection& db = core_.db();
    if (!exists) {
      core_.audit(origin, audit::kSignInFailed, name, app_code, "", "");
      return;
    }
    const int64_t id = found->integer(9);
    if (record.disabled) {
      core_.audit(origin, audit::kSignInRefused, record.name, app_code, "", "user is disabled");
      return;
    }
    if (!good) {
      const Rows rows = db.query(
          "UPDATE users SET failed_attempts = failed_attempts + 1 WHERE id = ? "
          "RETURNING failed_attempts, locked",
          {id});
      const int failures = rows.empty() ? 0 : static_cast<int>(rows[0].integer(0));
      result.failed_attempts = failures;
      core_.audit(origin, audit::kSignInFailed, record.name, app_code, "",
                  "failure " + std::to_string(failures) + " in a row");
      if (failures >= kLockoutThreshold && !(rows.empty() || rows[0].flag(1))) {
        db.query("UPDATE users SET locked = 1 WHERE id = ?", {id});
        core_.audit(origin, audit::kUserLocked, record.name, app_code, "",
                    "after " + std::to_string(failures) + " failed sign-ins");
        result.outcome = SignInOutcome::Locked;
      }
      return;
    }
    // Locked meanwhile by another desktop's failures? Then the lock stands.
    const Rows now = db.query("SELECT locked FROM users WHERE id = ?", {id});
    if (!now.empty() && now[0].flag(0)) {
      result.outcome = SignInOutcome::Locked;
      core_.audit(origin, audit::kSignInRefused, record.name, app_code, "", "user is locked");
      return;
    }
    db.query("UPDATE users SET failed_attempts = 0 WHERE id = ?", {id});
    if (!new_hash.empty()) {
      db.query("UPDATE users SET password_hash = ? WHERE id = ?", {new_hash, id});
    }
    core_.audit(origin, audit::kSignIn, record.name, app_code, "", "");
    result.decisions = read_decisions(core_, record.name, app_code);
    result.outcome = SignInOutcome::SignedIn;
  });
  return result;
}

std::string SignInDesk::dummy_hash() {
  std::lock_guard lock(dummy_mutex_);
  if (dummy_hash_.empty()) {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    std::string secret;
    for (const unsigned char b : random) secret += static_cast<char>('a' + b % 26);
    dummy_hash_ = hash_password(secret, core_.options().password_cost);
    sodium_memzero(secret.data(), secret.size());
  }
  return dummy_hash_;
}

}  // namespace sec::core
