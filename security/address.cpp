#include "security/address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "security/errors.h"
#include "security/pg_backend.h"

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

using Options = std::optional<std::vector<pg_backend::ConninfoOption>>;

// libpq's own test of whether a dbname is a whole connection text to expand.
bool is_connection_text(std::string_view value) {
  return value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0 ||
         value.find('=') != std::string_view::npos;
}

// A value as a keyword text reads it back: bare when it can be, else in quotes with
// quotes and backslashes escaped.
std::string quoted(std::string_view value) {
  const bool bare =
      !value.empty() && value.find_first_of(" \t\n\r\f\v'\\") == std::string_view::npos;
  if (bare) return std::string(value);
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

constexpr const char* kUnreadable = "(a PostgreSQL address libpq cannot read)";
constexpr const char* kNoBackEnd = "(a PostgreSQL address; its back end is not installed)";

// The keywords people look for first; every other one follows in libpq's order.
constexpr std::array<std::string_view, 5> kFirst = {"host", "hostaddr", "port", "dbname", "user"};

// The connection text rebuilt from libpq's reading of it, in keyword form, with
// every option libpq itself marks secret left out (password, sslpassword) and a
// dbname that is a connection text of its own rebuilt the same way.
std::string without_secrets(const std::string& text, int depth) {
  Options options;
  try {
    options = pg_backend::parse_conninfo(text);
  } catch (const StoreError&) {
    return kNoBackEnd;  // connecting says why, naming the package
  }
  if (!options) return kUnreadable;
  std::vector<std::pair<std::string, std::string>> shown;
  for (auto& o : *options) {
    if (o.secret) continue;
    if (o.keyword == "dbname" && is_connection_text(o.value)) {
      o.value = depth > 0 ? without_secrets(o.value, depth - 1) : "(hidden)";
    }
    shown.emplace_back(std::move(o.keyword), std::move(o.value));
  }
  const auto rank = [](std::string_view keyword) {
    const auto* it = std::find(kFirst.begin(), kFirst.end(), keyword);
    return static_cast<std::size_t>(it - kFirst.begin());
  };
  std::stable_sort(shown.begin(), shown.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  std::string out;
  for (const auto& [keyword, value] : shown) {
    if (!out.empty()) out += ' ';
    out += std::string(keyword) + "=" + quoted(value);
  }
  return out;
}

}  // namespace

std::string StoreAddress::display() const {
  if (backend == Backend::SQLite) return target;
  return without_secrets(target, 4);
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
  } else if (text.rfind("postgresql:", 0) == 0 || text.rfind("postgres:", 0) == 0) {
    // Meant for PostgreSQL but in neither of its forms: taken as a file name, it would
    // make a new SQLite store of that odd name wherever the tool happens to run.
    throw StoreError(Fault::BadInput,
                     "the store's address starts like a PostgreSQL address but is none: write "
                     "postgresql://HOST/DATABASE or libpq keywords (host=... dbname=...)");
  } else {
    address.target = std::string(text);
  }
  if (address.target.empty()) throw StoreError(Fault::BadInput, "the store's address is empty");
  if (address.backend == Backend::PostgreSQL) {
    // Read here as libpq will read it, so a text it cannot read is refused before it
    // is shown anywhere, and a control character hidden in a %-escape is refused too.
    Options options;
    try {
      options = pg_backend::parse_conninfo(address.target);
    } catch (const StoreError&) {
      return address;  // opening it says the back end is missing, naming the package
    }
    if (!options) {
      throw StoreError(Fault::BadInput,
                       "the store's address is not a connection text libpq can read (a misspelt "
                       "keyword, a missing \"=\" or an unclosed quote?); a file whose name holds "
                       "\"=\" is given as sqlite:NAME");
    }
    for (const auto& o : *options) {
      for (const char c : o.value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          throw StoreError(Fault::BadInput, "the store's address may not hold a control character");
        }
      }
    }
  }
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
