// Passwords: only ever kept as Argon2id hashes from libsodium's crypto_pwhash_str,
// whose text carries its own salt and parameters, so a hash made with older
// parameters still verifies (and is replaced at the next good sign-in).
//
// Standard cost: 3 passes over 64 MiB (opslimit 3, memlimit 64 MiB), single lane.
// docs/security.md gives the measured time; it is chosen to make a guess cost about a
// tenth of a second on a desktop machine, long enough to slow guessing, short enough
// that a person signing in does not wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sec {

inline constexpr unsigned long long kStandardOpsLimit = 3;
inline constexpr std::size_t kStandardMemLimit = std::size_t{64} << 20;
// A new password must have at least this many characters (bytes).
inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 1024;

enum class PasswordCost {
  Standard,  // the parameters above: what every real store uses
  Minimal,   // libsodium's smallest: only for tests that make many users
};

// Hashes a password (checked first: length between the limits, no NUL).
// Throws StoreError(BadInput) for a password that fails the check.
std::string hash_password(std::string_view password, PasswordCost cost = PasswordCost::Standard);
// True when `password` matches `hash`. A malformed hash matches nothing.
bool verify_password(std::string_view password, const std::string& hash);
// True when `hash` was made with other parameters than `cost` asks for.
bool needs_rehash(const std::string& hash, PasswordCost cost);
// Checks a new password without hashing it; throws StoreError(BadInput).
void check_password(std::string_view password);

}  // namespace sec
