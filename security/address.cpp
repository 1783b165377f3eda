#include "security/address.h"

#include <cctype>
#include <cstdlib>

#include "security/errors.h"

namespace sec {

namespace {

bool starts_with_keyword(std::string_view text) {
  // libpq keywords: "host=...", " dbname = x" - a word of letters and underscores,
  // then (after optional spaces) "=".
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t word = i;
  while (i < text.size() && (std::islower(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
    ++i;
  }
  if (i == word) return false;
  while (i < text.size() && text[i] == ' ') ++i;
  return i < text.size() && text[i] == '=';
}

// A URI without the password of its user info: postgresql://ana:secret@db/x ->
// postgresql://ana@db/x. A "password=" query parameter is cut as well.
std::string uri_without_password(const std::string& uri) {
  std::string out = uri;
  const auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    const auto start = scheme + 3;
    const auto end = out.find_first_of("/?", start);
    const auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) {
      const auto colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
  }
  const auto query = out.find('?');
  if (query != std::string::npos) {
    std::string kept = out.substr(0, query);
    std::string rest = out.substr(query + 1);
    std::string params;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
      auto amp = rest.find('&', pos);
      if (amp == std::string::npos) amp = rest.size();
      const std::string param = rest.substr(pos, amp - pos);
      if (param.rfind("password=", 0) != 0 && !param.empty()) {
        params += (params.empty() ? "" : "&") + param;
      }
      pos = amp + 1;
    }
    out = params.empty() ? kept : kept + "?" + params;
  }
  return out;
}

// libpq keywords without "password=...": values may be quoted with '...'.
std::string keywords_without_password(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != '=') ++i;
    std::string key = text.substr(start, i - start);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (i < text.size()) ++i;  // '='
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t value_start = i;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && text[i] != ' ') ++i;
    }
    if (key != "password") {
      if (!out.empty()) out += ' ';
      out += key + "=" + text.substr(value_start, std::min(i, text.size()) - value_start);
    }
  }
  return out;
}

}  // namespace

std::string StoreAddress::display() const {
  if (backend == Backend::SQLite) return target;
  if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0) {
    return uri_without_password(target);
  }
  return keywords_without_password(target);
}

StoreAddress parse_address(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw StoreError(Fault::BadInput, "the store's address may not hold a control character");
    }
  }
  StoreAddress address;
  if (text.empty()) {
    address.target = default_sqlite_path();
  } else if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0 ||
             starts_with_keyword(text)) {
    address.backend = Backend::PostgreSQL;
    address.target = std::string(text);
  } else if (text.rfind("sqlite:", 0) == 0) {
    address.target = std::string(text.substr(7));
  } else {
    address.target = std::string(text);
  }
  if (address.target.empty()) throw StoreError(Fault::BadInput, "the store's address is empty");
  return address;
}

std::string default_sqlite_path() {
  const char* data = std::getenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe)
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return base + "/ordav/security.db";
}

}  // namespace sec
