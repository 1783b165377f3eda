// Signing in and out of a client's store on PostgreSQL, in two calls on one
// connection (security/pg/api_2_session.sql): begin_sign_in reserves the attempt and
// answers the verifier's salt and parameters with a fresh nonce; the password is
// derived here, where its cost belongs, and only a proof over the nonce travels;
// finish_sign_in checks it, consumes the nonce and hands out the session's token.
// The server's signature in return shows it holds the verifier.
#include <sodium.h>

#include <optional>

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

// The recipe begin_sign_in answered: the verifier's salt and Argon2 parameters;
// nothing when it is one no client follows (then no proof matches, and the attempt
// counts as a failure).
struct Recipe {
  std::string salt;
  HashParameters parameters;
};
std::optional<Recipe> recipe_of(const sql::Row& begun) {
  if (begun.text(2) != "argon2id" && begun.text(2) != "argon2i") return std::nullopt;
  Recipe r;
  r.parameters.argon2id = begun.text(2) == "argon2id";
  r.parameters.memory_kib = static_cast<uint64_t>(begun.integer(3));
  r.parameters.passes = static_cast<uint64_t>(begun.integer(4));
  r.parameters.lanes = static_cast<uint64_t>(begun.integer(5));
  auto salt = from_base64(begun.text(6));
  if (!salt) return std::nullopt;
  r.salt = std::move(*salt);
  return r;
}

// The salted password for the recipe, or "" when it cannot be followed.
std::string salted_for(std::string_view form, const std::optional<Recipe>& recipe) {
  if (!recipe) return "";
  try {
    return derive(form, recipe->salt, recipe->parameters);
  } catch (const StoreError& e) {
    if (e.fault() == Fault::BadInput) return "";
    throw;
  }
}

void forget(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// Wipes the salted passwords however a sign-in leaves.
struct Forgetting {
  std::string& a;
  std::string& b;
  ~Forgetting() {
    forget(a);
    forget(b);
  }
};

// What begin_sign_in answers: the nonce, or nothing for an unknown application.
const sql::Row& begun_row(const sql::Rows& begun, const std::string& display) {
  if (begun.size() != 1) {
    throw StoreError(Fault::Corrupt,
                     "security store " + display + ": the server began a sign-in with no answer");
  }
  return begun[0];
}

const sql::Row& finished_row(const sql::Rows& done, const std::string& display) {
  if (done.size() != 1) {
    throw StoreError(Fault::Corrupt, "security store " + display +
                                         ": the server finished a sign-in with no answer");
  }
  return done[0];
}

[[noreturn]] void unproven(const std::string& display) {
  throw StoreError(Fault::Corrupt, "security store " + display +
                                       ": the server accepted the sign-in without proving it "
                                       "holds the password's verifier");
}

// How a sign-in that resumes a session names itself in the audit trail.
constexpr const char* kResumed = " (resumed)";

}  // namespace

SignInResult ApiStore::sign_in(std::string_view user, std::string_view password,
                               std::string_view application, const Actor& origin) {
  SignInResult result;
  {
    base::Lock lock(mutex_);
    // Whoever was signed in is not, whatever this attempt's outcome (a session whose
    // connection was made again ended with its server process).
    if (bound_here()) {
      try {
        call("sign_out", {origin.origin});
      } catch (const StoreError&) {
        // The session had ended on the server already: nothing to end.
      }
    }
    forget_session();

    const std::string name = sendable(user);
    const std::string app = sendable(application);
    const sql::Rows begun_rows = call_open("begin_sign_in", {name, app, origin.origin});
    const sql::Row& begun = begun_row(begun_rows, display_);
    if (begun.text(0) != "begun") {
      result.outcome = outcome_of(begun.text(0), display_);
      if (result.outcome == SignInOutcome::UnknownApplication) return result;
      throw StoreError(Fault::Corrupt, "security store " + display_ +
                                           ": the server answered a sign-in before its proof");
    }
    const std::string nonce = begun.text(1);
    const std::string message = auth_message(name, app, nonce);

    // Derived for every attempt, known name or not, locked or not: the answer takes as
    // long whatever it will be.
    const std::optional<Recipe> recipe = recipe_of(begun);
    std::string salted = salted_for(normal_password(password), recipe);
    std::string old_salted;
    const Forgetting wipe{salted, old_salted};
    if (const auto old = latin1_form(password)) old_salted = salted_for(*old, recipe);
    const std::string proof = salted.empty() ? "" : to_base64(client_proof(salted, message));
    sql::Param old_proof = nullptr;
    if (!old_salted.empty()) old_proof = to_base64(client_proof(old_salted, message));
    const sql::Rows done = call_open("finish_sign_in", {nonce, proof, old_proof, origin.origin});
    const sql::Row& f = finished_row(done, display_);
    result.outcome = outcome_of(f.text(0), display_);
    result.failed_attempts = static_cast<int>(f.integer(1));
    if (result.outcome == SignInOutcome::SignedIn) {
      // The server proves in return that it holds this password's verifier: a server
      // that answered "signed in" without it is not the store. The form it proves is
      // the one whose key the session keeps.
      const auto signature = from_base64(f.text(7));
      const auto proves = [&](const std::string& form) {
        return !form.empty() && signature &&
               same_bytes(*signature, server_signature(server_key_of(form), message));
      };
      const std::string* proven = proves(salted)       ? &salted
                                  : proves(old_salted) ? &old_salted
                                                       : nullptr;
      if (proven == nullptr) unproven(display_);
      resumable_.key = std::make_unique<SessionKey>(*proven, recipe->salt, recipe->parameters);
      resumable_.name = name;
      resumable_.application = app;
      resumable_.origin = origin.origin;
      resumable_.connection = conn_->connections_made();
      token_ = f.text(2);
      session_ = Session{f.text(3), f.text(4), f.text(5), f.text(6) == "t"};
      session_->must_change_password = f.text(8) == "t";
      result.session = session_;
    }
  }
  if (result.session && result.session->must_change_password) {
    // A password an administrator set: the user chooses their own before anything else,
    // and until then the server answers the session nothing but its own user. Its
    // decisions hold no rule, so they refuse everything.
    base::Lock lock(mutex_);
    const sql::Rows own = call("own_user", {});
    if (own.size() != 1) {
      throw StoreError(Fault::Corrupt,
                       "security store " + display_ + ": the server knows no user of the session");
    }
    result.decisions = std::make_shared<const Decisions>(
        core::read_user(own[0]), Application{result.session->application, ""}, std::vector<Rule>{},
        std::vector<ProcedureSecurity>{}, std::vector<ControlRule>{}, known_changes_);
  } else if (result.session) {
    result.decisions = load_decisions(result.session->user, result.session->application);
  }
  return result;
}

void ApiStore::resume() {
  const std::string origin = resumable_.origin + kResumed;
  const sql::Rows begun_rows =
      call_open("begin_sign_in", {resumable_.name, resumable_.application, origin});
  const sql::Row& begun = begun_row(begun_rows, display_);
  if (begun.text(0) != "begun") {
    end_session("its application is no longer in the store");
    throw StoreError(Fault::SessionEnded, "security store " + display_ + ": " + ended_);
  }
  const std::string nonce = begun.text(1);
  const std::string message = auth_message(resumable_.name, resumable_.application, nonce);
  // A recipe other than the key's is another verifier: the password was changed, and
  // the key proves nothing. The attempt is finished all the same (so the trail says
  // why the session ended), with a proof that matches nothing.
  const std::optional<Recipe> recipe = recipe_of(begun);
  const bool same_recipe =
      recipe && recipe->salt == resumable_.key->salt() &&
      recipe->parameters.argon2id == resumable_.key->parameters().argon2id &&
      recipe->parameters.memory_kib == resumable_.key->parameters().memory_kib &&
      recipe->parameters.passes == resumable_.key->parameters().passes &&
      recipe->parameters.lanes == resumable_.key->parameters().lanes;
  const std::string proof = same_recipe ? to_base64(resumable_.key->proof(message)) : "";
  // The session's token names the session taken up, whose end the server carries over.
  const sql::Rows done =
      call_open("finish_sign_in", {nonce, proof, sql::Param(nullptr), origin, token_});
  const sql::Row& f = finished_row(done, display_);
  if (f.text(0) == "session-over") {
    end_session("its time is up");
    throw StoreError(Fault::SessionEnded, "security store " + display_ + ": " + ended_);
  }
  const SignInOutcome outcome = outcome_of(f.text(0), display_);
  if (outcome != SignInOutcome::SignedIn) {
    end_session(outcome == SignInOutcome::Locked
                    ? "signing in again was refused: the user is locked"
                    : "signing in again was refused (the user disabled, or the password "
                      "changed)");
    throw StoreError(Fault::SessionEnded, "security store " + display_ + ": " + ended_);
  }
  const auto signature = from_base64(f.text(7));
  if (!signature || !resumable_.key->proves_server(*signature, message)) unproven(display_);
  token_ = f.text(2);
  const bool must_change = session_->must_change_password;
  session_ = Session{f.text(3), f.text(4), f.text(5), f.text(6) == "t", must_change};
  resumable_.connection = conn_->connections_made();
}

void ApiStore::end_session(const std::string& why) {
  const std::string user = session_ ? session_->user : std::string();
  forget_session();
  ended_ = "the session of " + (user.empty() ? std::string("this desktop") : user) +
           " is over: " + why + "; someone must sign in again";
}

bool ApiStore::bound_here() const {
  return !token_.empty() && conn_->connections_made() == resumable_.connection;
}

void ApiStore::forget_session() {
  token_.clear();
  session_.reset();
  resumable_ = Resumable{};  // the key is wiped as it goes
  ended_.clear();
}

void ApiStore::sign_out(const Actor& origin) {
  base::Lock lock(mutex_);
  if (!bound_here()) {
    // None, or one that ended with the server process it was bound to.
    forget_session();
    return;
  }
  try {
    call("sign_out", {origin.origin});
  } catch (const StoreError& e) {
    forget_session();
    // A session the server had ended already: signed out all the same.
    if (e.fault() == Fault::SessionEnded) return;
    throw;
  }
  forget_session();
}

void ApiStore::change_password(std::string_view user, std::string_view password,
                               const Actor& actor) {
  // The password stays here: the server gets the verifier made of it. The key the
  // session keeps is the new password's from now on.
  NewPassword made = new_password(password, options_.password_cost);
  base::Lock lock(mutex_);
  if (!session_ || name_key(user) != name_key(session_->user)) {
    token_for("choosing a new password");
    throw StoreError(Fault::NotPermitted, "security store " + display_ +
                                              ": choosing a new password needs that user's own "
                                              "session");
  }
  // The server holds no password to compare with; the session's key tells.
  if (resumable_.key) {
    std::string salted = salted_for(normal_password(password),
                                    Recipe{resumable_.key->salt(), resumable_.key->parameters()});
    const bool same = !salted.empty() && resumable_.key->same_password(salted);
    forget(salted);
    if (same) {
      throw StoreError(Fault::BadInput, "security store " + display_ +
                                            ": the new password must differ from the one it "
                                            "replaces");
    }
  }
  call("change_own_password", {made.verifier, core::printable(actor.origin)});
  session_->must_change_password = false;
  resumable_.key = std::move(made.key);
}

}  // namespace sec
