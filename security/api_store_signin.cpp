// Signing in and out of a client's store on PostgreSQL, in two calls on one
// connection (security/pg/api_2_session.sql): begin_sign_in reserves the attempt and
// answers the verifier's salt and parameters with a fresh nonce; the password is
// derived here, where its cost belongs, and only a proof over the nonce travels;
// finish_sign_in checks it, consumes the nonce and hands out the session's token.
// The server's signature in return shows it holds the verifier.
#include <sodium.h>

#include "security/api_store.h"
#include "security/audit.h"
#include "security/names.h"
#include "security/password.h"
#include "security/store_core.h"
#include "security/utf8.h"

namespace sec {

namespace {

// What a name or an application the desktop was given is sent as: UTF-8 as it is,
// any other bytes escaped (such a name is nobody's and is counted as unknown).
std::string sendable(std::string_view text) {
  return is_utf8(text) ? std::string(text) : escape_non_utf8(text);
}

SignInOutcome outcome_of(const std::string& text, const std::string& display) {
  if (text == "signed-in") return SignInOutcome::SignedIn;
  if (text == "wrong-credentials") return SignInOutcome::WrongCredentials;
  if (text == "locked") return SignInOutcome::Locked;
  if (text == "unknown-application") return SignInOutcome::UnknownApplication;
  throw StoreError(Fault::Corrupt, "security store " + display +
                                       ": the server answered a sign-in with \"" +
                                       escape_non_utf8(utf8_prefix(text, 40)) + "\"");
}

// The salted password for the recipe the server gave, or "" when the recipe is one no
// client follows (then the proof matches nothing, and the attempt counts as a failure).
std::string salted_for(std::string_view form, const sql::Row& begun) {
  HashParameters p;
  if (begun.text(2) != "argon2id" && begun.text(2) != "argon2i") return "";
  p.argon2id = begun.text(2) == "argon2id";
  p.memory_kib = static_cast<uint64_t>(begun.integer(3));
  p.passes = static_cast<uint64_t>(begun.integer(4));
  p.lanes = static_cast<uint64_t>(begun.integer(5));
  const auto salt = from_base64(begun.text(6));
  if (!salt) return "";
  try {
    return derive(form, *salt, p);
  } catch (const StoreError& e) {
    if (e.fault() == Fault::BadInput) return "";
    throw;
  }
}

void forget(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

SignInResult ApiStore::sign_in(std::string_view user, std::string_view password,
                               std::string_view application, const Actor& origin) {
  SignInResult result;
  {
    base::Lock lock(mutex_);
    // Whoever was signed in is not, whatever this attempt's outcome.
    if (!token_.empty()) {
      try {
        call("sign_out", {origin.origin});
      } catch (const StoreError&) {
        // The session had ended on the server already: nothing to end.
      }
    }
    token_.clear();
    session_.reset();

    const std::string name = sendable(user);
    const std::string app = sendable(application);
    const sql::Rows begun = call_open("begin_sign_in", {name, app, origin.origin});
    if (begun.size() != 1) {
      throw StoreError(Fault::Corrupt, "security store " + display_ +
                                           ": the server began a sign-in with no answer");
    }
    if (begun[0].text(0) != "begun") {
      result.outcome = outcome_of(begun[0].text(0), display_);
      if (result.outcome == SignInOutcome::UnknownApplication) return result;
      throw StoreError(Fault::Corrupt, "security store " + display_ +
                                           ": the server answered a sign-in before its proof");
    }
    const std::string nonce = begun[0].text(1);
    const std::string message = auth_message(name, app, nonce);

    // Derived for every attempt, known name or not, locked or not: the answer takes as
    // long whatever it will be.
    std::string salted = salted_for(normal_password(password), begun[0]);
    std::string old_salted;
    if (const auto old = latin1_form(password)) old_salted = salted_for(*old, begun[0]);
    const std::string proof = salted.empty() ? "" : to_base64(client_proof(salted, message));
    sql::Param old_proof = nullptr;
    if (!old_salted.empty()) old_proof = to_base64(client_proof(old_salted, message));
    const sql::Rows done = call_open("finish_sign_in", {nonce, proof, old_proof, origin.origin});
    if (done.size() != 1) {
      forget(salted);
      forget(old_salted);
      throw StoreError(Fault::Corrupt, "security store " + display_ +
                                           ": the server finished a sign-in with no answer");
    }
    const sql::Row& f = done[0];
    result.outcome = outcome_of(f.text(0), display_);
    result.failed_attempts = static_cast<int>(f.integer(1));
    if (result.outcome == SignInOutcome::SignedIn) {
      // The server proves in return that it holds this password's verifier: a server
      // that answered "signed in" without it is not the store.
      const auto signature = from_base64(f.text(7));
      const bool proven =
          signature &&
          ((!salted.empty() &&
            same_bytes(*signature, server_signature(server_key_of(salted), message))) ||
           (!old_salted.empty() &&
            same_bytes(*signature, server_signature(server_key_of(old_salted), message))));
      if (!proven) {
        forget(salted);
        forget(old_salted);
        throw StoreError(Fault::Corrupt,
                         "security store " + display_ +
                             ": the server accepted the sign-in without proving it holds the "
                             "password's verifier");
      }
      token_ = f.text(2);
      session_ = Session{f.text(3), f.text(4), f.text(5), f.text(6) == "t"};
      result.session = session_;
    }
    forget(salted);
    forget(old_salted);
  }
  if (result.session) {
    result.decisions = load_decisions(result.session->user, result.session->application);
    // A password an administrator set: the user chooses their own before anything else.
    const bool must_change = result.decisions->user().must_change_password;
    base::Lock lock(mutex_);
    if (session_) session_->must_change_password = must_change;
    result.session->must_change_password = must_change;
  }
  return result;
}

void ApiStore::sign_out(const Actor& origin) {
  base::Lock lock(mutex_);
  if (token_.empty()) return;
  try {
    call("sign_out", {origin.origin});
  } catch (const StoreError&) {
    // A session the server had ended already (call() forgot it): signed out all the same.
    if (token_.empty()) return;
    token_.clear();
    session_.reset();
    throw;
  }
  token_.clear();
  session_.reset();
}

void ApiStore::change_password(std::string_view user, std::string_view password,
                               const Actor& actor) {
  // The password stays here: the server gets the verifier made of it.
  const std::string verifier = make_verifier(password, options_.password_cost);
  base::Lock lock(mutex_);
  if (!session_ || name_key(user) != name_key(session_->user)) {
    throw StoreError(Fault::NotPermitted, "security store " + display_ +
                                              ": choosing a new password needs that user's own "
                                              "session");
  }
  call("change_own_password", {verifier, core::printable(actor.origin)});
  session_->must_change_password = false;
}

}  // namespace sec
