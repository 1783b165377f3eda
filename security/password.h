// Passwords: never kept, only verifiers of them, in the shape of SCRAM over Argon2id.
//
//   salted     = Argon2id(password in NFKC, salt, m, t, p)      (32 bytes, on the client)
//   client_key = HMAC-SHA256(salted, "Client Key")
//   stored_key = SHA-256(client_key)
//   server_key = HMAC-SHA256(salted, "Server Key")
//
// The store keeps the salt, the parameters, stored_key and server_key, as one text:
//
//   $ordav-scram$argon2id$v=19$m=65536,t=3,p=1$SALT$STORED_KEY$SERVER_KEY   (base64)
//
// Knowing a verifier is not knowing a password nor the client key: a sign-in proves the
// client key over a message that holds a fresh nonce (proof = client_key XOR
// HMAC-SHA256(stored_key, message)), and whoever holds the verifier checks the proof
// without learning anything it could replay. The server key lets the client check, in
// return, that it spoke to a holder of the verifier. Both back ends keep this one
// format, so an export of either imports into the other.
//
// libsodium's crypto_pwhash_str text ("$argon2id$v=19$m=65536,t=3,p=1$SALT$HASH"),
// which stores used before, holds the salt and the Argon2id output: it converts to a
// verifier without the password (convert_hash).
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

// The bounds of the Argon2 parameters a verifier may carry, whoever made it: they are
// a recipe the signing-in client follows, and one from outside (an import) must not
// make a sign-in run for hours (passes) or take gigabytes (memory). The standard cost
// sits well inside them: 3 passes over 64 MiB, one lane.
inline constexpr uint64_t kMaxHashPasses = 10;
inline constexpr uint64_t kMaxHashMemoryKiB = uint64_t{256} << 10;  // 256 MiB
inline constexpr uint64_t kMinHashMemoryKiB = 8;                    // libsodium's least
inline constexpr uint64_t kMaxHashLanes = 8;
// libsodium derives with one lane, a 16-byte salt and (for Argon2i) 3 passes or more:
// a verifier asks nothing else of the client.
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;

// The Argon2 parameters of a verifier or of an older hash.
struct HashParameters {
  bool argon2id = true;  // false: Argon2i
  uint64_t memory_kib = 0;
  uint64_t passes = 0;
  uint64_t lanes = 0;
};

// A verifier, its fields decoded (salt and keys as raw bytes).
struct Verifier {
  HashParameters parameters;
  std::string salt;
  std::string stored_key;
  std::string server_key;
  std::string text() const;
};

// Reads and bounds a verifier; throws StoreError(BadInput) saying what is wrong
// ("m=2097152 KiB is more memory than the 262144 KiB a hash may ask").
Verifier parse_verifier(const std::string& text);
// parse_verifier(text).parameters.
HashParameters check_hash(const std::string& text);
// True for libsodium's older crypto_pwhash_str text (which convert_hash takes).
bool is_older_hash(const std::string& text);
// A verifier of the password an older crypto_pwhash_str text was made from (bounded
// as check_hash bounds, and derivable: one lane, a 16-byte salt, a 32-byte output);
// a verifier is returned as it is. Throws StoreError(BadInput) saying why a text
// cannot convert.
std::string convert_hash(const std::string& text);

// Argon2 over the password as given (no normalising), the salt and the parameters:
// the secret both sides of a sign-in start from. Throws StoreError(BadInput) for
// parameters outside the bounds, Internal when memory runs out.
std::string derive(std::string_view password, const std::string& salt, const HashParameters& p);
// The parameters `cost` stands for.
HashParameters parameters_for(PasswordCost cost);
// A verifier of `salted` (derive's output) with its salt and parameters.
Verifier verifier_from(const std::string& salted, const std::string& salt, const HashParameters& p);

// Makes the verifier of a new password (checked first: length between the limits, no
// NUL, UTF-8), with a fresh salt. Throws StoreError(BadInput) for a password that fails.
std::string make_verifier(std::string_view password, PasswordCost cost = PasswordCost::Standard);
// True when `password` (in its NFKC form) matches `verifier`. A malformed verifier,
// or one whose parameters are out of the bounds above, matches nothing (and costs
// nothing to try).
bool verify_password(std::string_view password, const std::string& verifier);
// Passwords are UTF-8, hashed and checked in their NFKC form, so the same password
// typed on any keyboard or input method gives the same bytes. Nothing else about them
// is changed.
std::string normal_password(std::string_view password);
// The password as the desktop once turned it into Latin-1 before hashing it: its
// Latin-1 bytes, when every character has one and one at least is not ASCII; else
// nothing (then the two forms agree, or the old form was lossy and matches nothing).
std::optional<std::string> latin1_form(std::string_view password);
// True when `verifier` was made from the Latin-1 form of `password`: tried once when
// the check fails, so a password set that way still signs in and is then made anew.
bool verify_latin1_form(std::string_view password, const std::string& verifier);
// True when `verifier` was made with other parameters than `cost` asks for.
bool needs_rehash(const std::string& verifier, PasswordCost cost);
// Checks a new password without deriving anything; throws StoreError(BadInput).
void check_password(std::string_view password);

// ---- the exchange over a nonce ----
// The message both sides sign: name, application and the attempt's nonce.
std::string auth_message(std::string_view name_key, std::string_view application,
                         std::string_view nonce);
// The client's proof over `message`, from derive's output.
std::string client_proof(const std::string& salted, std::string_view message);
// True when `proof` proves the client key of `verifier` over `message`.
bool check_proof(const Verifier& verifier, std::string_view message, const std::string& proof);
// What the holder of the verifier answers, for the client to check (server_key's
// HMAC over the message).
std::string server_signature(const std::string& server_key, std::string_view message);
// The server key derive's output gives (so the client can check server_signature).
std::string server_key_of(const std::string& salted);
// Constant-time comparison of two byte strings of any lengths.
bool same_bytes(std::string_view a, std::string_view b);

// Standard base64 with padding, as verifiers and tokens write it.
std::string to_base64(std::string_view bytes);
// nullopt when `text` is not that base64.
std::optional<std::string> from_base64(std::string_view text);
// `n` random bytes from the system's generator.
std::string random_bytes(std::size_t n);

}  // namespace sec
