// Whom a store acts for, and what that one may do: the owner (everything), or a
// client's signed-in session (store.h says what each may do). The checks here give a
// client a clear fault before any work; on PostgreSQL the server's own functions make
// the same checks again, so a client that skips these gains nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "security/store_core.h"

namespace sec::core {

class AccessGuard {
 public:
  AccessGuard(StoreCore& core, Access access) : core_(core), access_(access) {}

  Access access() const { return access_; }
  std::optional<Session> session() const;
  void begin(Session session);
  void end();

  // Each throws Fault::NotPermitted, naming `what`, unless the store may do it now.
  // Owner, or a session of a user the store holds (now) as an enabled administrator.
  void administration(std::string_view what);
  // Owner, an administrator, or the session of `user` itself.
  void own_user(std::string_view user, std::string_view what);
  // Owner, an administrator, or a session of `application` whose user may run
  // kDefinitionProcedure (asked of the store as it is now). Lock held, inside a
  // transaction.
  void definition_locked(std::string_view application, std::string_view what);
  // Any session (or the owner).
  void signed_in(std::string_view what) const;
  // The owner, or the session of `user` itself, even one that must still choose its
  // password (an administrator's session for another user is not enough).
  void own_session(std::string_view user, std::string_view what) const;
  // The session's user has chosen their own password: the session may do the rest.
  void password_changed();

  // The actor a change is recorded under: a session's user, never what a client says.
  Actor actor(const Actor& given) const;

 private:
  [[noreturn]] void refuse(std::string_view what, std::string_view needs) const;
  // The session, refused while its user must still choose a password.
  std::optional<Session> usable_session(std::string_view what) const;
  // Lock held: is the session's user an enabled administrator in the store now?
  bool administrator_locked(const Session& s);
  StoreCore& core_;
  const Access access_;
  mutable base::Mutex mutex_;
  std::optional<Session> session_ ORDAV_GUARDED_BY(mutex_);
};

}  // namespace sec::core
