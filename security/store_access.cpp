/*
 * Decides whether a store may carry out an operation for whoever it acts for. An owner passes
 * every gate at once; a client is judged by a copy of its session and, where rights may have
 * changed since sign-in, by the store's tables. A failed gate leaves through refuse(), which
 * throws, so code after a refused empty session may dereference it.
 */
#include "security/store_access.h"

#include "security/names.h"
#include "security/store_rules.h"

namespace sec::core {

// Returns a copy, so mutex_ is not held while a gate queries the store.
std::optional<Session> AccessGuard::session() const {
  base::Lock lock(mutex_);
  return session_;
}

void AccessGuard::begin(Session session) {
  base::Lock lock(mutex_);
  session_ = std::move(session);
}

void AccessGuard::end() {
  base::Lock lock(mutex_);
  session_.reset();
}

void AccessGuard::refuse(std::string_view what, std::string_view needs) const {
  throw StoreError(Fault::NotPermitted, "security store " + core_.display() + ": " +
                                            std::string(what) + " needs " + std::string(needs));
}

// An empty result means nobody is signed in; each caller must refuse that itself.
std::optional<Session> AccessGuard::usable_session(std::string_view what) const {
  auto s = session();
  if (s && s->must_change_password) {
    refuse(what, "a new password first: the user signed in with one an administrator set");
  }
  return s;
}

void AccessGuard::password_changed() {
  base::Lock lock(mutex_);
  if (session_) session_->must_change_password = false;
}

// Reads session() rather than usable_session(), or a user who must choose a password could never
// pass.
void AccessGuard::own_session(std::string_view user, std::string_view what) const {
  if (access_ == Access::Owner) return;
  const auto s = session();
  if (!s) refuse(what, "a signed-in user");
  if (name_key(user) != name_key(s->user)) refuse(what, "that user's own session");
}

bool AccessGuard::administrator_locked(const Session& s) {
  const sql::Rows rows = core_.db().query(
      "SELECT administrator, disabled FROM users WHERE name_key = ?", {name_key(s.user)});
  // A user no longer in the table gives no rows and counts as no administrator.
  return !rows.empty() && rows[0].flag(0) && !rows[0].flag(1);
}

void AccessGuard::administration(std::string_view what) {
  if (access_ == Access::Owner) return;
  const auto s = usable_session(what);
  if (!s || !s->administrator) refuse(what, "a signed-in administrator");
  // The session's flag dates from sign-in, so the store is asked again: a user demoted or disabled
  // since is refused.
  const bool still = core_.read([&] { return administrator_locked(*s); });
  if (!still) refuse(what, "a signed-in administrator (this one no longer is)");
}

void AccessGuard::own_user(std::string_view user, std::string_view what) {
  if (access_ == Access::Owner) return;
  const auto s = usable_session(what);
  if (!s) refuse(what, "a signed-in user");
  // A session begun as administrator is held to that even for its own user: once demoted, it is
  // refused here.
  if (s->administrator) {
    administration(what);
    return;
  }
  if (name_key(user) != name_key(s->user)) refuse(what, "that user's own session");
}

void AccessGuard::definition_locked(std::string_view application, std::string_view what) {
  if (access_ == Access::Owner) return;
  const auto s = usable_session(what);
  if (!s) refuse(what, "a signed-in user");
  // Calls administrator_locked directly because the caller already holds the lock and transaction.
  // A demoted administrator is not refused yet but falls through to the ordinary checks.
  if (s->administrator && administrator_locked(*s)) return;
  if (name_key(application) != name_key(s->application)) {
    refuse(what, "a session of that application");
  }
  const auto decisions = read_decisions(core_, s->user, s->application);
  if (!decisions->decide(kDefinitionProcedure).allowed) {
    refuse(what, "the right to run " + std::string(kDefinitionProcedure));
  }
}

void AccessGuard::signed_in(std::string_view what) const {
  if (access_ == Access::Owner) return;
  if (!usable_session(what)) refuse(what, "a signed-in user");
}

Actor AccessGuard::actor(const Actor& given) const {
  const auto s = session();
  if (access_ == Access::Owner || !s) return given;
  // The session's user replaces the given name; only the origin is kept.
  return {s->user, given.origin};
}

}  // namespace sec::core
