// Signing in: the attempt reserved in the store, the password checked away from the
// store's lock, failures counted and locked for users and unknown names alike, the
// attempt audited, and on success the decisions loaded.
#pragma once

#include "base/mutex.h"
#include "security/store_core.h"

namespace sec::core {

class SignInDesk {
 public:
  explicit SignInDesk(StoreCore& core) : core_(core) {}

  SignInResult sign_in(std::string_view user, std::string_view password,
                       std::string_view application, const Actor& origin);

 private:
  // Verifying against this for an unknown name makes "no such user" cost what a wrong
  // password costs. Its password is random and forgotten at once.
  std::string dummy_hash();
  // Lock held, inside a write: counts the attempt as a failure before it is checked.
  // Returns which attempt in a row it is (1..kLockoutThreshold), or 0 when none is left
  // (the name is locked, or every attempt before the lock is in flight).
  int reserve(const std::optional<int64_t>& user_id, const std::string& key);
  StoreCore& core_;
  base::Mutex dummy_mutex_;
  std::string dummy_hash_ ORDAV_GUARDED_BY(dummy_mutex_);
};

}  // namespace sec::core
