#include "security/password.h"

#include <glib.h>
#include <sodium.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "security/errors.h"
#include "security/utf8.h"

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

// Reads "NAME=DIGITS" and the character `end` at text[pos], moving pos past them;
// false when they are not there or the number has more digits than any bound allows.
bool field(std::string_view text, std::size_t& pos, std::string_view name, char end,
           uint64_t& value) {
  if (text.compare(pos, name.size(), name) != 0) return false;
  pos += name.size();
  value = 0;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (pos - start >= 12) return false;
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    ++pos;
  }
  if (pos == start || pos >= text.size() || text[pos] != end) return false;
  ++pos;
  return true;
}

[[noreturn]] void bad_hash(const std::string& why) {
  throw StoreError(Fault::BadInput, "the password hash " + why);
}

}  // namespace

HashParameters check_hash(const std::string& hash) {
  HashParameters p;
  std::string_view text(hash);
  std::size_t pos = 0;
  if (text.rfind("$argon2id$", 0) == 0) {
    pos = 10;
  } else if (text.rfind("$argon2i$", 0) == 0) {
    p.argon2id = false;
    pos = 9;
  } else {
    bad_hash("is not an Argon2 hash (it starts with neither $argon2id$ nor $argon2i$)");
  }
  uint64_t version = 0;
  if (!field(text, pos, "v=", '$', version) || version != 19) {
    bad_hash("is not of Argon2 version 19 (v=19)");
  }
  if (!field(text, pos, "m=", ',', p.memory_kib) || !field(text, pos, "t=", ',', p.passes) ||
      !field(text, pos, "p=", '$', p.lanes)) {
    bad_hash("does not give its parameters as m=...,t=...,p=...");
  }
  const std::string_view rest = text.substr(pos);
  const auto dollar = rest.find('$');
  if (dollar == 0 || dollar == std::string_view::npos || dollar + 1 == rest.size() ||
      rest.find('$', dollar + 1) != std::string_view::npos ||
      rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/$") !=
          std::string_view::npos) {
    bad_hash("does not end in a salt and a hash");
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
  if (p.lanes < 1 || p.lanes > kMaxHashLanes) {
    bad_hash("asks for p=" + std::to_string(p.lanes) + " lanes; a hash may ask 1 to " +
             std::to_string(kMaxHashLanes));
  }
  return p;
}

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

std::string normal_password(std::string_view password) {
  if (!is_utf8(password)) return std::string(password);  // matches nothing it was not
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
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) return std::nullopt;
    beyond_ascii = beyond_ascii || c > 0x7F;
    out.push_back(static_cast<char>(c));
  }
  if (!beyond_ascii) return std::nullopt;
  return out;
}

std::string hash_password(std::string_view password, PasswordCost cost) {
  check_password(password);
  if (!is_utf8(password)) throw StoreError(Fault::BadInput, "a password must be UTF-8 text");
  ready();
  const std::string normal = normal_password(password);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, normal.data(), normal.size(), ops_for(cost), mem_for(cost)) != 0) {
    throw StoreError(Fault::Internal, "out of memory while hashing a password");
  }
  return std::string(out);
}

bool verify_password(std::string_view password, const std::string& hash) {
  ready();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  try {
    check_hash(hash);
  } catch (const StoreError&) {
    return false;
  }
  const std::string normal = normal_password(password);
  return crypto_pwhash_str_verify(hash.c_str(), normal.data(), normal.size()) == 0;
}

bool verify_latin1_form(std::string_view password, const std::string& hash) {
  const std::optional<std::string> old = latin1_form(password);
  if (!old) return false;
  ready();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  try {
    check_hash(hash);
  } catch (const StoreError&) {
    return false;
  }
  return crypto_pwhash_str_verify(hash.c_str(), old->data(), old->size()) == 0;
}

bool needs_rehash(const std::string& hash, PasswordCost cost) {
  ready();
  return crypto_pwhash_str_needs_rehash(hash.c_str(), ops_for(cost), mem_for(cost)) != 0;
}

}  // namespace sec
