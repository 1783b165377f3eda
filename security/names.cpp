#include "security/names.h"

#include <glib.h>

#include "security/errors.h"
#include "security/utf8.h"

namespace sec {

namespace {

std::string_view until_nul(std::string_view s) {
  const auto nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string_view clipped(std::string_view s) {
  s = until_nul(s);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

void check_characters(std::string_view s, std::string_view what) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw StoreError(Fault::BadInput, std::string(what) + " may not hold a control character");
    }
  }
  if (!is_utf8(s)) {
    throw StoreError(Fault::BadInput, std::string(what) + " is not UTF-8 text (\"" +
                                          escape_non_utf8(utf8_prefix(s, 40)) + "\")");
  }
}

}  // namespace

std::string name_key(std::string_view name) {
  std::string key(clipped(name));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

namespace {
constexpr char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

// One pass, no allocation: these two run for every question a panel asks.
NameKey::NameKey(std::string_view name) {
  std::size_t kept = 0;  // length up to the last character that is not a space
  for (std::size_t i = 0; i < name.size() && name[i] != '\0'; ++i) {
    if (i == sizeof small_) {
      large_ = name_key(name);
      return;
    }
    small_[i] = fold(name[i]);
    if (name[i] != ' ') kept = i + 1;
  }
  size_ = kept;
}

bool same_key(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  for (; i < key.size(); ++i) {
    if (i >= name.size() || name[i] == '\0' || fold(name[i]) != key[i]) return false;
  }
  for (; i < name.size() && name[i] != '\0'; ++i) {
    if (name[i] != ' ') return false;
  }
  return true;
}

void check_name(std::string_view name, std::string_view what, std::size_t width) {
  check_characters(name, what);
  const std::string_view clip = clipped(name);
  if (clip.empty()) throw StoreError(Fault::BadInput, std::string(what) + " may not be blank");
  if (clip.front() == ' ') {
    throw StoreError(Fault::BadInput, std::string(what) + " may not start with a space");
  }
  if (clip.size() > width) {
    throw StoreError(Fault::BadInput, std::string(what) + " \"" + std::string(clip.substr(0, 40)) +
                                          (clip.size() > 40 ? "..." : "") + "\" is longer than " +
                                          std::to_string(width) + " characters");
  }
}

void check_text(std::string_view text, std::string_view what, std::size_t width) {
  check_characters(text, what);
  if (clipped(text).size() > width) {
    throw StoreError(Fault::BadInput, std::string(what) + " is longer than " +
                                          std::to_string(width) + " characters");
  }
}

std::optional<std::string> latin1_of(std::string_view utf8) {
  if (!is_utf8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string first_beyond_latin1(std::string_view utf8) {
  if (!is_utf8(utf8)) return {};
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    if (g_utf8_get_char(p) > 0xFF)
      return std::string(p, static_cast<const char*>(g_utf8_next_char(p)));
  }
  return {};
}

}  // namespace sec
