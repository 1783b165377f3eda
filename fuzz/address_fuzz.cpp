// A store's address on any text: what parse_address() takes, and what display() shows
// of it, held against libpq's own reading.
//
// - parse_address() takes a text or refuses it with StoreError(BadInput); nothing
//   else escapes it.
// - A PostgreSQL address it takes is one libpq reads, and its display() is too.
// - libpq reads in the display exactly what it read in the address, option by option,
//   except what it marks secret, which the display never holds: not as an option, and
//   not inside a dbname that is a connection text of its own, to any depth.
// - An SQLite address shows its path as given.
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "security/address.h"
#include "security/errors.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  fuzzing::fail("address", what, detail);
}

struct Parsed {
  bool read = false;
  std::map<std::string, std::string> shown;   // every option set that is not secret
  std::map<std::string, std::string> secret;  // every option set that libpq hides
};

Parsed libpq_read(const std::string& text) {
  Parsed out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return out;
  out.read = true;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const bool hidden = o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr;
    (hidden ? out.secret : out.shown)[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return out;
}

bool is_connection_text(std::string_view value) {
  return value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0 ||
         value.find('=') != std::string_view::npos;
}

// A display's text: read by libpq, no secret in it, nor in a dbname that is an address.
void check_clean(const std::string& text, const std::string& address, int depth) {
  const Parsed p = libpq_read(text);
  if (!p.read) {
    // display() shows a dbname libpq cannot read as a fixed phrase, never the text.
    if (depth > 0 && text.find("libpq cannot read") != std::string::npos) return;
    fail("libpq cannot read the display", text + " of " + address);
  }
  if (!p.secret.empty()) fail("the display holds a secret option", address);
  const auto db = p.shown.find("dbname");
  if (db != p.shown.end() && is_connection_text(db->second)) {
    if (depth >= 6) fail("the display nests deeper than display() goes", address);
    check_clean(db->second, address, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  sec::StoreAddress address;
  try {
    address = sec::parse_address(text);
  } catch (const sec::StoreError& e) {
    if (e.fault() != sec::Fault::BadInput) fail("refused with another fault", e.what());
    return 0;
  }
  const std::string display = address.display();
  if (display != address.display()) fail("display() differs between calls", text);
  if (address.backend == sec::Backend::SQLite) {
    if (display != address.target) fail("an SQLite path is not shown as given", text);
    return 0;
  }
  const Parsed original = libpq_read(text);
  if (!original.read) fail("a PostgreSQL address libpq cannot read was taken", text);
  check_clean(display, text, 0);
  const Parsed shown = libpq_read(display);
  for (const auto& [keyword, value] : original.shown) {
    const auto it = shown.shown.find(keyword);
    if (it == shown.shown.end())
      fail("an option is missing from the display", keyword + " of " + text);
    if (keyword == "dbname" && is_connection_text(value)) continue;  // checked as an address
    if (it->second != value)
      fail("an option reads otherwise in the display", keyword + " of " + text);
  }
  for (const auto& [keyword, value] : shown.shown) {
    if (original.shown.count(keyword) == 0)
      fail("the display adds an option", keyword + " of " + text);
  }
  return 0;
}
