// A sign-in reserves its attempt before the password is checked, in the statement
// that counts it: the failure count moves first and is cleared by a success, so
// however many guesses run at once, at most kLockoutThreshold of them are ever
// checked, and one that finds the account locked (or out of attempts) is answered
// "locked" whether its password was right or not. Names that are no user's are
// counted in a table of their own, so they answer exactly as a user's name would.
// Every attempt costs one Argon2id verification, locked or not, known or not.
#include "security/store_signin.h"

#include <sodium.h>

#include <chrono>
#include <ctime>

#include "security/audit.h"
#include "security/names.h"
#include "security/password.h"
#include "security/store_rules.h"
#include "security/utf8.h"

namespace sec::core {

using sql::Row;
using sql::Rows;

namespace {

// The UTC time `hours` ago, as the store writes times (so they compare as text).
std::string hours_ago(int hours) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                                             std::chrono::hours(hours));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

}  // namespace

int SignInDesk::reserve(const std::optional<int64_t>& user_id, const std::string& key) {
  sql::Connection& db = core_.db();
  if (user_id) {
    const Rows rows = db.query(
        "UPDATE users SET failed_attempts = failed_attempts + 1 "
        "WHERE id = ? AND locked = 0 AND failed_attempts < ? RETURNING failed_attempts",
        {*user_id, static_cast<int64_t>(kLockoutThreshold)});
    return rows.empty() ? 0 : static_cast<int>(rows[0].integer(0));
  }
  const std::string now = utc_now();
  db.query("DELETE FROM unknown_names WHERE last_at < ?", {hours_ago(kUnknownNameExpiryHours)});
  const Rows rows = db.query(
      "INSERT INTO unknown_names (name_key, failed_attempts, locked, last_at) VALUES (?, 1, 0, ?) "
      "ON CONFLICT (name_key) DO UPDATE SET failed_attempts = unknown_names.failed_attempts + 1, "
      "last_at = excluded.last_at "
      "WHERE unknown_names.locked = 0 AND unknown_names.failed_attempts < ? "
      "RETURNING failed_attempts",
      {key, now, static_cast<int64_t>(kLockoutThreshold)});
  db.query(
      "DELETE FROM unknown_names WHERE name_key IN (SELECT name_key FROM unknown_names "
      "ORDER BY last_at DESC, name_key LIMIT 1000000000 OFFSET ?)",
      {static_cast<int64_t>(kUnknownNamesKept)});
  return rows.empty() ? 0 : static_cast<int>(rows[0].integer(0));
}

SignInResult SignInDesk::sign_in(std::string_view user, std::string_view password,
                                 std::string_view application, const Actor& origin) {
  const std::string name = printable(user, kUserWidth + 10);
  const std::string key = name_key(user);
  SignInResult result;
  // 1. What the store says about the name and the application.
  std::optional<Row> found;
  const std::string app_code = core_.read([&] {
    std::string code = core_.resolve_application(application);
    // A name that is not UTF-8 is nobody's (every stored name is): it fails as an
    // unknown name does, audited with its bytes escaped, and is never sent to the store.
    if (is_utf8(user)) {
      const Rows rows = core_.db().query(std::string(kUserColumns) + "WHERE u.name_key = ?", {key});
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
  const bool exists = found.has_value();
  const User record = exists ? read_user(*found) : User{};
  const std::optional<int64_t> id =
      exists ? std::optional<int64_t>(found->integer(9)) : std::nullopt;
  const std::string shown = exists ? record.name : name;

  // 2. The attempt is reserved (a disabled user's is not counted: it never succeeds;
  // nor is a name that is not UTF-8, which is never sent to the store).
  int attempt = 1;
  if (!record.disabled && (exists || is_utf8(user))) {
    core_.write([&] { attempt = reserve(id, key); });
  }
  if (attempt == 0 && !record.disabled) {
    // Locked, or every attempt before the lock is taken by guesses in flight. The
    // password is checked all the same, so the answer takes as long, and its result
    // is thrown away: a guess here learns nothing.
    verify_password(password, exists ? found->text(8) : dummy_hash());
    result.outcome = SignInOutcome::Locked;
    result.failed_attempts = kLockoutThreshold;
    core_.write([&] { core_.audit(origin, audit::kSignInRefused, shown, app_code, "", "locked"); });
    return result;
  }

  // 3. The password, away from the store's lock.
  const std::string checked = exists ? found->text(8) : dummy_hash();
  bool matched = verify_password(password, checked);
  // Passwords set from the desktop before it kept them UTF-8 were hashed from their
  // Latin-1 form: tried once, whoever the user (so the answer takes as long for a name
  // that does not exist), and on success hashed anew from the UTF-8 form.
  bool as_before = false;
  if (!matched && latin1_form(password))
    matched = as_before = verify_latin1_form(password, checked);
  const bool good = matched && exists;
  std::string new_hash;
  if (good && !record.disabled &&
      (as_before || needs_rehash(checked, core_.options().password_cost))) {
    new_hash = make_verifier(password, core_.options().password_cost);
  }

  // 4. The outcome, in one transaction, with the decisions read inside it.
  core_.write([&] {
    sql::Connection& db = core_.db();
    if (record.disabled) {
      core_.audit(origin, audit::kSignInRefused, shown, app_code, "", "user is disabled");
      return;
    }
    if (!good) {
      result.failed_attempts = attempt;
      core_.audit(origin, audit::kSignInFailed, shown, app_code, "",
                  "failure " + std::to_string(attempt) + " in a row");
      if (attempt < kLockoutThreshold) return;
      const Rows locked =
          exists ? db.query("UPDATE users SET locked = 1 WHERE id = ? AND locked = 0 RETURNING id",
                            {*id})
                 : db.query(
                       "UPDATE unknown_names SET locked = 1 WHERE name_key = ? AND locked = 0 "
                       "RETURNING name_key",
                       {key});
      if (!locked.empty()) {
        core_.audit(origin, audit::kUserLocked, shown, app_code, "",
                    std::string(exists ? "" : "no such user; ") + "after " +
                        std::to_string(attempt) + " failed sign-ins");
      }
      result.outcome = SignInOutcome::Locked;
      return;
    }
    // Right, but locked meanwhile by other attempts' failures: the lock stands.
    const Rows cleared = db.query(
        "UPDATE users SET failed_attempts = 0 WHERE id = ? AND locked = 0 RETURNING id", {*id});
    if (cleared.empty()) {
      result.outcome = SignInOutcome::Locked;
      result.failed_attempts = kLockoutThreshold;
      core_.audit(origin, audit::kSignInRefused, shown, app_code, "", "locked");
      return;
    }
    // A new hash only over the one that was checked: a password set meanwhile stays.
    if (!new_hash.empty()) {
      db.query("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?",
               {new_hash, *id, checked});
    }
    core_.audit(origin, audit::kSignIn, shown, app_code, "", "");
    result.decisions = read_decisions(core_, record.name, app_code);
    result.outcome = SignInOutcome::SignedIn;
  });
  return result;
}

std::string SignInDesk::dummy_hash() {
  base::Lock lock(dummy_mutex_);
  if (dummy_hash_.empty()) {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    std::string secret;
    for (const unsigned char b : random) secret += static_cast<char>('a' + b % 26);
    dummy_hash_ = make_verifier(secret, core_.options().password_cost);
    sodium_memzero(secret.data(), secret.size());
  }
  return dummy_hash_;
}

}  // namespace sec::core
