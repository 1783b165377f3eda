/*
 * Keeps two HMAC keys made from a salted password in guarded memory, and uses them to prove the
 * password to a server and to check the server's answer. The constructor fills the block and
 * closes it; each later use reopens it read-only through Open for one scope. Digests made on the
 * stack along the way are wiped before returning. new_password builds a verifier and its matching
 * key from the same salted value.
 */
#include "security/session_key.h"

#include <sodium.h>

#include "security/errors.h"
#include "security/utf8.h"

namespace sec {

namespace {

constexpr std::size_t kClientKey = 0;
constexpr std::size_t kServerKey = kKeyBytes;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void hmac_into(unsigned char* out, const unsigned char* key, std::size_t key_size,
               std::string_view message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key, key_size);
  crypto_auth_hmacsha256_update(&state, bytes(message), message.size());
  crypto_auth_hmacsha256_final(&state, out);
  sodium_memzero(&state, sizeof state);
}

}  // namespace

// Scoped read access: the pages close again however the scope is left. It keeps no count, so a
// second Open nested on the same keys would close them under the outer one.
class SessionKey::Open {
 public:
  explicit Open(unsigned char* keys) : keys_(keys) { sodium_mprotect_readonly(keys_); }
  ~Open() { sodium_mprotect_noaccess(keys_); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;

 private:
  unsigned char* keys_;
};

SessionKey::SessionKey(const std::string& salted, std::string salt,
                       const HashParameters& parameters)
    : salt_(std::move(salt)), parameters_(parameters) {
  if (sodium_init() < 0) throw StoreError(Fault::Internal, "libsodium could not start");
  keys_ = static_cast<unsigned char*>(sodium_malloc(2 * kKeyBytes));
  if (keys_ == nullptr)
    throw StoreError(Fault::Internal, "no guarded memory left for a session's key");
  // Both keys come from the one salted value and differ only by the label that is hashed.
  hmac_into(keys_ + kClientKey, bytes(salted), salted.size(), "Client Key");
  hmac_into(keys_ + kServerKey, bytes(salted), salted.size(), "Server Key");
  sodium_mprotect_noaccess(keys_);
}

SessionKey::~SessionKey() {
  // sodium_free wipes the memory before it gives it back.
  if (keys_ != nullptr) sodium_free(keys_);
}

// The proof is the client key XOR HMAC(SHA-256(client key), message). Whoever holds that SHA-256
// can rebuild the mask, recover the client key from the proof and hash it to compare, while
// another message gives another mask.
std::string SessionKey::proof(std::string_view message) const {
  const Open open(keys_);
  unsigned char stored[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(stored, keys_ + kClientKey, kKeyBytes);
  unsigned char mask[crypto_auth_hmacsha256_BYTES];
  hmac_into(mask, stored, sizeof stored, message);
  std::string out(kKeyBytes, '\0');
  for (std::size_t i = 0; i < kKeyBytes; ++i)
    out[i] = static_cast<char>(mask[i] ^ keys_[kClientKey + i]);
  sodium_memzero(stored, sizeof stored);
  sodium_memzero(mask, sizeof mask);
  return out;
}

bool SessionKey::proves_server(std::string_view signature, std::string_view message) const {
  // sodium_memcmp below reads the full digest length from both sides, so a shorter signature has
  // to be turned away first.
  if (signature.size() != crypto_auth_hmacsha256_BYTES) return false;
  const Open open(keys_);
  unsigned char expected[crypto_auth_hmacsha256_BYTES];
  hmac_into(expected, keys_ + kServerKey, kKeyBytes, message);
  const bool same = sodium_memcmp(expected, bytes(signature), sizeof expected) == 0;
  sodium_memzero(expected, sizeof expected);
  return same;
}

bool SessionKey::same_password(const std::string& salted) const {
  unsigned char other[crypto_auth_hmacsha256_BYTES];
  hmac_into(other, bytes(salted), salted.size(), "Client Key");
  const Open open(keys_);
  const bool same = sodium_memcmp(other, keys_ + kClientKey, kKeyBytes) == 0;
  sodium_memzero(other, sizeof other);
  return same;
}

NewPassword new_password(std::string_view password, PasswordCost cost) {
  check_password(password);
  if (!is_utf8(password)) throw StoreError(Fault::BadInput, "a password must be UTF-8 text");
  std::string salt = random_bytes(kSaltBytes);
  const HashParameters p = parameters_for(cost);
  std::string salted = derive(normal_password(password), salt, p);
  NewPassword made;
  // Comes before the SessionKey is made, because that takes the salt over by move.
  made.verifier = verifier_from(salted, salt, p).text();
  try {
    made.key = std::make_unique<SessionKey>(salted, std::move(salt), p);
  } catch (...) {
    sodium_memzero(salted.data(), salted.size());
    throw;
  }
  sodium_memzero(salted.data(), salted.size());
  return made;
}

}  // namespace sec
