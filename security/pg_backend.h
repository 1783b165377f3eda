// The PostgreSQL back end lives in a library of its own, libordav_security_pg.so,
// which alone links libpq and the two dozen libraries libpq stands on (Kerberos,
// LDAP, TLS...). It is loaded the first time a PostgreSQL address is opened and never
// unloaded, so a program working on an SQLite file never maps any of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "security/sql.h"

namespace sec::pg_backend {

// The back end's library and the Debian package that installs it, for messages.
inline constexpr const char* kLibrary = "libordav_security_pg.so.0";
inline constexpr const char* kPackage = "ordav-postgresql";

// A connection to `conninfo` (libpq's keywords or URI); `display` names the store in
// messages. Throws StoreError: Fault::Missing naming the package when the back end's
// library is not installed, otherwise what connecting reports.
std::unique_ptr<sql::Connection> connect(const std::string& conninfo, const std::string& display,
                                         int timeout_ms, int statement_timeout_ms);

// One option of a connection text as libpq reads it; `secret` for those libpq itself
// marks as not to be shown (password, sslpassword).
struct ConninfoOption {
  std::string keyword;
  std::string value;
  bool secret = false;
};

// libpq's own reading of a connection text (PQconninfoParse): every option it sets, in
// libpq's order, or nothing when libpq cannot read the text. Throws
// StoreError(Fault::Missing) when the back end's library is not installed.
std::optional<std::vector<ConninfoOption>> parse_conninfo(const std::string& text);

}  // namespace sec::pg_backend

// What the back end's library exports, found by name: a new connection, owned by the
// caller. It throws StoreError as the connection's constructor does.
extern "C" sec::sql::Connection* ordav_security_pg_connect(const char* conninfo,
                                                           const char* display, int timeout_ms,
                                                           int statement_timeout_ms);
// Reads `conninfo` as libpq does and calls `each` for every option set; returns 0 when
// libpq cannot read it, 1 otherwise. Its error text is never passed on: it quotes the
// connection text, secrets included.
extern "C" int ordav_security_pg_parse(const char* conninfo,
                                       void (*each)(void* context, const char* keyword,
                                                    const char* value, int secret),
                                       void* context);
