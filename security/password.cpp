/*
 * Turns passwords into stored verifier texts and runs both halves of the sign-in exchange over
 * them. A new password passes through normal_password, derive and verifier_from, and
 * Verifier::text writes the result; parse_verifier reads such a text back and bounds it before
 * derive works with its parameters. convert_hash reaches the same kind of verifier from an older
 * text, whose Argon2 output stands in the place of derive's. In the exchange both sides sign one
 * auth_message: client_proof starts from the derived secret, check_proof and server_signature from
 * the verifier's two keys. The one piece of shared state is libsodium's start, done once in
 * ready().
 */
#include "security/password.h"

#include <glib.h>
#include <sodium.h>

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "security/errors.h"
#include "security/utf8.h"

namespace sec {

namespace {

constexpr std::string_view kPrefix = "$ordav-scram$";

// If the start fails, the exception leaves the once_flag unset, so the next call tries again.
// sodium_init gives 1 when the library is already running, hence only a negative result counts as
// failure.
void ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw StoreError(Fault::Internal, "libsodium could not start");
  });
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string hmac(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, bytes(key), key.size());
  crypto_auth_hmacsha256_update(&state, bytes(message), message.size());
  crypto_auth_hmacsha256_final(&state, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string sha256(std::string_view data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, bytes(data), data.size());
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The label keeps this key apart from the one server_key_of makes from the same secret, so neither
// key gives the other.
std::string client_key_of(const std::string& salted) { return hmac(salted, "Client Key"); }

// Reads "NAME=DIGITS" and the character `end` at text[pos], moving pos past them;
// false when they are not there or the number has more digits than any bound allows.
bool field(std::string_view text, std::size_t& pos, std::string_view name, char end,
           uint64_t& value) {
  // At the very end of the text this compares against nothing and fails. A pos beyond the end
  // would make compare throw, but callers move pos only past text they have matched. After a false
  // return pos may already have moved.
  if (text.compare(pos, name.size(), name) != 0) return false;
  pos += name.size();
  value = 0;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // A thirteenth digit is refused, which keeps value below 10^12: it cannot overflow, and the
    // bounds tested later see the number as written.
    if (pos - start >= 12) return false;
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    ++pos;
  }
  // At least one digit and the right terminator are required: "m=65536," with end ',' gives 65536,
  // while "m=," and "m=65536$" fail. The length test must come before text[pos] is read.
  if (pos == start || pos >= text.size() || text[pos] != end) return false;
  ++pos;
  return true;
}

[[noreturn]] void bad_hash(const std::string& why) {
  throw StoreError(Fault::BadInput, "the password hash " + why);
}

// "argon2id$v=19$m=..,t=..,p=..$" at text[pos]: the algorithm and its parameters,
// bounded; pos moves past them.
HashParameters read_parameters(std::string_view text, std::size_t& pos) {
  HashParameters p;
  // The '$' is part of both comparisons, so "argon2id" is never taken for "argon2i" with a letter
  // left over.
  if (text.compare(pos, 9, "argon2id$") == 0) {
    pos += 9;
  } else if (text.compare(pos, 8, "argon2i$") == 0) {
    p.argon2id = false;
    pos += 8;
  } else {
    bad_hash("names neither Argon2id nor Argon2i");
  }
  uint64_t version = 0;
  if (!field(text, pos, "v=", '$', version) || version != 19) {
    bad_hash("is not of Argon2 version 19 (v=19)");
  }
  // The three must stand in this order, since each call starts where the one before it left pos.
  if (!field(text, pos, "m=", ',', p.memory_kib) || !field(text, pos, "t=", ',', p.passes) ||
      !field(text, pos, "p=", '$', p.lanes)) {
    bad_hash("does not give its parameters as m=...,t=...,p=...");
  }
  if (p.memory_kib < kMinHashMemoryKiB || p.memory_kib > kMaxHashMemoryKiB) {
    bad_hash("asks for m=" + std::to_string(p.memory_kib) + " KiB of memory; a hash may ask " +
             std::to_string(kMinHashMemoryKiB) + " to " + std::to_string(kMaxHashMemoryKiB) +
             " KiB");
  }
  if (p.passes < 1 || p.passes > kMaxHashPasses) {
    bad_hash("asks for t=" + std::to_string(p.passes) + " passes; a hash may ask 1 to " +
             std::to_string(kMaxHashPasses));
  }
  // Up to kMaxHashLanes pass here; check_derivable then turns away everything but one lane, with a
  // message of its own.
  if (p.lanes < 1 || p.lanes > kMaxHashLanes) {
    bad_hash("asks for p=" + std::to_string(p.lanes) + " lanes; a hash may ask 1 to " +
             std::to_string(kMaxHashLanes));
  }
  return p;
}

// What a client can derive with libsodium: one lane, and Argon2i only from 3 passes.
void check_derivable(const HashParameters& p) {
  if (p.lanes != 1) {
    bad_hash("asks for p=" + std::to_string(p.lanes) +
             " lanes; a password is derived with one lane (p=1)");
  }
  // So Argon2i with t=2 is refused, while Argon2id with t=1 passes.
  if (!p.argon2id && p.passes < 3) {
    bad_hash("asks Argon2i for t=" + std::to_string(p.passes) +
             " passes; Argon2i needs at least 3");
  }
}

// The '$'-separated base64 fields after pos: exactly `count` of them, none empty.
std::vector<std::string_view> fields_after(std::string_view text, std::size_t pos,
                                           std::size_t count) {
  // An empty result means failure, which is unambiguous because callers ask for two or three
  // fields. A trailing '$' yields an empty last field: "A$B$" splits into "A", "B" and "", and is
  // refused even when three are asked for.
  std::vector<std::string_view> out;
  std::string_view rest = text.substr(pos);
  while (true) {
    const auto dollar = rest.find('$');
    out.push_back(rest.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    rest = rest.substr(dollar + 1);
  }
  bool good = out.size() == count;
  for (const auto f : out) good = good && !f.empty();
  if (!good) return {};
  return out;
}

// Base64 never decodes to more bytes than it has characters, so a buffer of the text's length is
// enough. Given an end pointer, sodium_base642bin stops at the first character it cannot use and
// still reports success; comparing end with the text's end is what refuses trailing characters.
// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> decode(std::string_view text, int variant) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

unsigned long long opslimit(const HashParameters& p) { return p.passes; }
// crypto_pwhash takes bytes where the texts carry KiB: m=65536 becomes 67108864.
std::size_t memlimit(const HashParameters& p) {
  return static_cast<std::size_t>(p.memory_kib) << 10;
}

}  // namespace

std::string to_base64(std::string_view data) {
  ready();
  // The encoded length counts a terminating NUL, which sodium_bin2base64 writes: a 16-byte salt
  // needs 25 here and leaves 24 characters after the resize.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  ready();
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string random_bytes(std::size_t n) {
  ready();
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

bool same_bytes(std::string_view a, std::string_view b) {
  ready();
  // sodium_memcmp takes a single length for both sides, so the sizes must agree first. Two empty
  // strings are equal without calling it.
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string Verifier::text() const {
  // The prefix already ends in '$', so the algorithm follows directly. The version is fixed at the
  // one read_parameters takes, and the order of the parts is the one parse_verifier reads: a
  // change here needs the same change there.
  return std::string(kPrefix) + (parameters.argon2id ? "argon2id" : "argon2i") +
         "$v=19$m=" + std::to_string(parameters.memory_kib) +
         ",t=" + std::to_string(parameters.passes) + ",p=" + std::to_string(parameters.lanes) +
         "$" + to_base64(salt) + "$" + to_base64(stored_key) + "$" + to_base64(server_key);
}

Verifier parse_verifier(const std::string& text) {
  if (text.rfind(kPrefix, 0) != 0) {
    bad_hash(is_older_hash(text) ? "is of the older form (convert it first)"
                                 : "is not a password verifier (it does not start with " +
                                       std::string(kPrefix) + ")");
  }
  std::size_t pos = kPrefix.size();
  Verifier v;
  v.parameters = read_parameters(text, pos);
  check_derivable(v.parameters);
  const auto parts = fields_after(text, pos, 3);
  if (parts.empty()) bad_hash("does not end in a salt and two keys");
  const auto salt = from_base64(parts[0]);
  const auto stored = from_base64(parts[1]);
  const auto server = from_base64(parts[2]);
  if (!salt || !stored || !server) bad_hash("holds a salt or a key that is not base64");
  // These exact sizes are relied on later: derive refuses any other salt, and check_proof compares
  // stored_key with a 32-byte SHA-256.
  if (salt->size() != kSaltBytes) {
    bad_hash("holds a salt of " + std::to_string(salt->size()) + " bytes, not " +
             std::to_string(kSaltBytes));
  }
  if (stored->size() != kKeyBytes || server->size() != kKeyBytes) {
    bad_hash("holds a key that is not " + std::to_string(kKeyBytes) + " bytes long");
  }
  v.salt = *salt;
  v.stored_key = *stored;
  v.server_key = *server;
  return v;
}

HashParameters check_hash(const std::string& text) { return parse_verifier(text).parameters; }

bool is_older_hash(const std::string& text) {
  return text.rfind("$argon2id$", 0) == 0 || text.rfind("$argon2i$", 0) == 0;
}

std::string convert_hash(const std::string& text) {
  // A verifier is still parsed, so a malformed one throws, but it comes back byte for byte:
  // converting twice changes nothing.
  if (text.rfind(kPrefix, 0) == 0) {
    parse_verifier(text);
    return text;
  }
  if (!is_older_hash(text)) {
    bad_hash("is neither a password verifier nor an Argon2 hash");
  }
  // Skipping the leading '$' leaves pos on "argon2id$..." or "argon2i$...", the same shape that
  // follows kPrefix in a verifier.
  std::size_t pos = 1;
  const HashParameters p = read_parameters(text, pos);
  check_derivable(p);
  const auto parts = fields_after(text, pos, 2);
  if (parts.empty()) bad_hash("does not end in a salt and a hash");
  // The older text is base64 without padding, a verifier has padding, and neither decoder takes
  // the other's form: a 16-byte salt is 22 characters here and 24 in the result.
  const auto salt = decode(parts[0], sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  const auto salted = decode(parts[1], sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  if (!salt || !salted) bad_hash("holds a salt or a hash that is not base64");
  if (salt->size() != kSaltBytes) {
    bad_hash("holds a salt of " + std::to_string(salt->size()) + " bytes, not " +
             std::to_string(kSaltBytes));
  }
  // Argon2 mixes the output length into its result, so an output of another length could never
  // equal what derive gives for the same password.
  if (salted->size() != kKeyBytes) {
    bad_hash("holds an Argon2 output of " + std::to_string(salted->size()) + " bytes, not " +
             std::to_string(kKeyBytes));
  }
  return verifier_from(*salted, *salt, p).text();
}

HashParameters parameters_for(PasswordCost cost) {
  HashParameters p;
  p.argon2id = true;
  p.lanes = 1;
  if (cost == PasswordCost::Standard) {
    p.passes = kStandardOpsLimit;
    // 64 MiB is 67108864 bytes, so this gives 65536, the m= of a standard verifier and the value
    // needs_rehash compares with.
    p.memory_kib = kStandardMemLimit >> 10;
  } else {
    p.passes = crypto_pwhash_OPSLIMIT_MIN;
    p.memory_kib = crypto_pwhash_MEMLIMIT_MIN >> 10;
  }
  return p;
}

std::string derive(std::string_view password, const std::string& salt, const HashParameters& p) {
  ready();
  if (salt.size() != kSaltBytes)
    bad_hash("needs a salt of " + std::to_string(kSaltBytes) + " bytes");
  // The bounds are tested again because p may come from a caller without having passed through
  // parse_verifier. Lanes are left to check_derivable.
  if (p.memory_kib < kMinHashMemoryKiB || p.memory_kib > kMaxHashMemoryKiB || p.passes < 1 ||
      p.passes > kMaxHashPasses) {
    bad_hash("asks for parameters outside the bounds");
  }
  check_derivable(p);
  std::string out(kKeyBytes, '\0');
  // Salt and parameters have been checked by now, so a failure is reported as memory running out.
  if (crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), out.size(), password.data(),
                    password.size(), bytes(salt), opslimit(p), memlimit(p),
                    p.argon2id ? crypto_pwhash_ALG_ARGON2ID13 : crypto_pwhash_ALG_ARGON2I13) != 0) {
    throw StoreError(Fault::Internal, "out of memory while deriving a password's key");
  }
  return out;
}

Verifier verifier_from(const std::string& salted, const std::string& salt,
                       const HashParameters& p) {
  ready();
  Verifier v;
  v.parameters = p;
  v.salt = salt;
  // Only the hash of the client key goes into the verifier; the client key itself is dropped here.
  v.stored_key = sha256(client_key_of(salted));
  v.server_key = server_key_of(salted);
  return v;
}

std::string server_key_of(const std::string& salted) { return hmac(salted, "Server Key"); }

void check_password(std::string_view password) {
  // g_utf8_normalize stops at a NUL, so whatever followed one would not count towards the
  // password.
  if (password.find('\0') != std::string_view::npos) {
    throw StoreError(Fault::BadInput, "a password may not hold a NUL character");
  }
  // Lengths are in bytes of the password as typed, before NFKC: four "é" of two bytes each reach
  // the minimum of 8.
  if (password.size() < kMinPasswordLength) {
    throw StoreError(Fault::BadInput, "a password needs at least " +
                                          std::to_string(kMinPasswordLength) + " characters");
  }
  if (password.size() > kMaxPasswordLength) {
    throw StoreError(Fault::BadInput, "a password may have at most " +
                                          std::to_string(kMaxPasswordLength) + " characters");
  }
}

std::string normal_password(std::string_view password) {
  if (!is_utf8(password)) return std::string(password);  // matches nothing it was not
  // NFKC also replaces compatibility characters, so the "ﬁ" ligature becomes the two letters "fi".
  // The result is GLib's memory, copied and then freed with g_free.
  gchar* normal =
      g_utf8_normalize(password.data(), static_cast<gssize>(password.size()), G_NORMALIZE_NFKC);
  if (normal == nullptr) return std::string(password);
  std::string out(normal);
  g_free(normal);
  return out;
}

std::optional<std::string> latin1_form(std::string_view password) {
  if (!is_utf8(password)) return std::nullopt;
  std::string out;
  bool beyond_ascii = false;
  for (const char* p = password.data(); p < password.data() + password.size();
       p = g_utf8_next_char(p)) {
    // "ñ" is two bytes in UTF-8 and becomes the single byte 0xF1. Nothing is normalised first, so
    // an "n" followed by a combining tilde (U+0303) is beyond Latin-1 and yields nullopt.
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) return std::nullopt;
    beyond_ascii = beyond_ascii || c > 0x7F;
    out.push_back(static_cast<char>(c));
  }
  if (!beyond_ascii) return std::nullopt;
  return out;
}

std::string make_verifier(std::string_view password, PasswordCost cost) {
  // The cheap checks run before the salt is drawn and before the costly derivation.
  check_password(password);
  if (!is_utf8(password)) throw StoreError(Fault::BadInput, "a password must be UTF-8 text");
  const std::string salt = random_bytes(kSaltBytes);
  const HashParameters p = parameters_for(cost);
  std::string salted = derive(normal_password(password), salt, p);
  std::string text = verifier_from(salted, salt, p).text();
  // The derived secret is enough to make a client proof, so it is wiped once used; sodium_memzero
  // is not optimised away as a plain memset might be.
  sodium_memzero(salted.data(), salted.size());
  return text;
}

namespace {

// True when `form` (the bytes to derive from) matches the verifier's stored key.
bool matches(std::string_view form, const std::string& text) {
  Verifier v;
  // Only parsing is guarded. If derive runs out of memory its StoreError goes on to the caller, so
  // a shortage is not mistaken for a wrong password.
  try {
    v = parse_verifier(text);
  } catch (const StoreError&) {
    return false;
  }
  std::string salted = derive(form, v.salt, v.parameters);
  const bool good = same_bytes(sha256(client_key_of(salted)), v.stored_key);
  sodium_memzero(salted.data(), salted.size());
  return good;
}

}  // namespace

bool verify_password(std::string_view password, const std::string& verifier) {
  return matches(normal_password(password), verifier);
}

bool verify_latin1_form(std::string_view password, const std::string& verifier) {
  const std::optional<std::string> old = latin1_form(password);
  // Without a Latin-1 form this is false at once, with no second Argon2 run.
  return old && matches(*old, verifier);
}

bool needs_rehash(const std::string& verifier, PasswordCost cost) {
  HashParameters p;
  // An older hash does not parse as a verifier either, so it too asks for a rehash.
  try {
    p = check_hash(verifier);
  } catch (const StoreError&) {
    return true;
  }
  const HashParameters want = parameters_for(cost);
  // Any difference counts, including a higher cost: t=4 is due for a rehash when the standard asks
  // for 3.
  return p.argon2id != want.argon2id || p.memory_kib != want.memory_kib ||
         p.passes != want.passes || p.lanes != want.lanes;
}

std::string auth_message(std::string_view name_key, std::string_view application,
                         std::string_view nonce) {
  std::string m;
  // "ANA", "X" and "n1" give "ANA,X,n1". Both sides must pass identical bytes, name key included,
  // or their HMACs differ.
  m.append(name_key).append(",").append(application).append(",").append(nonce);
  return m;
}

std::string client_proof(const std::string& salted, std::string_view message) {
  ready();
  const std::string client_key = client_key_of(salted);
  std::string proof = hmac(sha256(client_key), message);
  // The HMAC and the client key are both 32 bytes, so one index serves both.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] ^= client_key[i];
  return proof;
}

bool check_proof(const Verifier& verifier, std::string_view message, const std::string& proof) {
  ready();
  // This must come before the loop, which reads proof at each of the 32 positions.
  if (proof.size() != kKeyBytes) return false;
  std::string client_key = hmac(verifier.stored_key, message);
  // XOR with the same HMAC undoes what client_proof did and gives back the client key, if the
  // proof is right. Its SHA-256 must then equal stored_key; a wrong proof or another message gives
  // a different key.
  for (std::size_t i = 0; i < client_key.size(); ++i) client_key[i] ^= proof[i];
  return same_bytes(sha256(client_key), verifier.stored_key);
}

std::string server_signature(const std::string& server_key, std::string_view message) {
  ready();
  // The verifier's holder passes its stored server_key; the client passes server_key_of(salted)
  // and expects the same bytes.
  return hmac(server_key, message);
}

}  // namespace sec
