#include "security/password.h"

#include <sodium.h>

#include <mutex>

#include "security/errors.h"

namespace sec {

namespace {

void ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw StoreError(Fault::Internal, "libsodium could not start");
  });
}

unsigned long long ops_for(PasswordCost cost) {
  return cost == PasswordCost::Standard ? kStandardOpsLimit : crypto_pwhash_OPSLIMIT_MIN;
}
std::size_t mem_for(PasswordCost cost) {
  return cost == PasswordCost::Standard ? kStandardMemLimit : crypto_pwhash_MEMLIMIT_MIN;
}

}  // namespace

void check_password(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    throw StoreError(Fault::BadInput, "a password may not hold a NUL character");
  }
  if (password.size() < kMinPasswordLength) {
    throw StoreError(Fault::BadInput, "a password needs at least " +
                                          std::to_string(kMinPasswordLength) + " characters");
  }
  if (password.size() > kMaxPasswordLength) {
    throw StoreError(Fault::BadInput, "a password may have at most " +
                                          std::to_string(kMaxPasswordLength) + " characters");
  }
}

std::string hash_password(std::string_view password, PasswordCost cost) {
  check_password(password);
  ready();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), ops_for(cost), mem_for(cost)) != 0) {
    throw StoreError(Fault::Internal, "out of memory while hashing a password");
  }
  return std::string(out);
}

bool verify_password(std::string_view password, const std::string& hash) {
  ready();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool needs_rehash(const std::string& hash, PasswordCost cost) {
  ready();
  return crypto_pwhash_str_needs_rehash(hash.c_str(), ops_for(cost), mem_for(cost)) != 0;
}

}  // namespace sec
