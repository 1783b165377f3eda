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
#include <optional>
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

// The bounds of the Argon2 parameters a stored hash may carry, whoever made it: a
// hash is a recipe its verifier follows, and one from outside (an import) must not
// make a sign-in run for hours (passes) or take gigabytes (memory). The standard cost
// sits well inside them: 3 passes over 64 MiB, one lane.
inline constexpr uint64_t kMaxHashPasses = 10;
inline constexpr uint64_t kMaxHashMemoryKiB = uint64_t{256} << 10;  // 256 MiB
inline constexpr uint64_t kMinHashMemoryKiB = 8;                    // libsodium's least
inline constexpr uint64_t kMaxHashLanes = 8;

// The parameters written in a crypto_pwhash_str text
// ("$argon2id$v=19$m=65536,t=3,p=1$SALT$HASH").
struct HashParameters {
  bool argon2id = true;  // false: Argon2i
  uint64_t memory_kib = 0;
  uint64_t passes = 0;
  uint64_t lanes = 0;
};

// Reads and bounds a stored hash's parameters; throws StoreError(BadInput) saying
// what is wrong ("m=2097152 KiB is more memory than the 262144 KiB a hash may ask").
HashParameters check_hash(const std::string& hash);

// Hashes a password (checked first: length between the limits, no NUL).
// Throws StoreError(BadInput) for a password that fails the check.
std::string hash_password(std::string_view password, PasswordCost cost = PasswordCost::Standard);
// True when `password` matches `hash`. A malformed hash, or one whose parameters are
// out of the bounds above, matches nothing (and costs nothing to try).
bool verify_password(std::string_view password, const std::string& hash);
// Passwords are UTF-8, hashed and checked in their NFKC form, so the same password
// typed on any keyboard or input method gives the same bytes. Nothing else about them
// is changed.
std::string normal_password(std::string_view password);
// The password as the desktop once turned it into Latin-1 before hashing it: its
// Latin-1 bytes, when every character has one and one at least is not ASCII; else
// nothing (then the two forms agree, or the old form was lossy and matches nothing).
std::optional<std::string> latin1_form(std::string_view password);
// True when `hash` was made from the Latin-1 form of `password`: tried once when the
// check fails, so a password set that way still signs in and is then hashed anew.
bool verify_latin1_form(std::string_view password, const std::string& hash);
// True when `hash` was made with other parameters than `cost` asks for.
bool needs_rehash(const std::string& hash, PasswordCost cost);
// Checks a new password without hashing it; throws StoreError(BadInput).
void check_password(std::string_view password);

}  // namespace sec
