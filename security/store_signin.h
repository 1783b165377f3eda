// Signing in: the password checked away from the store, failures counted and locked
// in the store, the attempt audited, and on success the decisions loaded.
#pragma once

#include <mutex>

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
  StoreCore& core_;
  std::mutex dummy_mutex_;
  std::string dummy_hash_;
};

}  // namespace sec::core
