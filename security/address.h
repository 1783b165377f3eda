// Where a store lives. One text names it, and its form chooses the back end:
//
//   ""                                    the default SQLite file (default_sqlite_path())
//   "postgresql://..." / "postgres://..." PostgreSQL, a libpq connection URI
//   "host=... dbname=..."                 PostgreSQL, libpq keywords (the text starts with
//                                         a keyword and "=")
//   "sqlite:PATH" or any other text       an SQLite file at PATH
//
// An address may carry a password (a URI's user info, a "password=" keyword); display()
// is the form every message, log and trace uses, and it never shows one.
#pragma once

#include <string>
#include <string_view>

namespace sec {

enum class Backend { SQLite, PostgreSQL };

struct StoreAddress {
  Backend backend = Backend::SQLite;
  std::string target;  // the file path, or the libpq connection text, as given
  // The address for people: the path, or the connection text without any password.
  std::string display() const;
};

// Reads an address; "" gives the default file. Throws StoreError(BadInput) for an
// address with a control character in it.
StoreAddress parse_address(std::string_view text);

// $XDG_DATA_HOME/ordav/security.db, or ~/.local/share/ordav/security.db when
// XDG_DATA_HOME is unset or not absolute.
std::string default_sqlite_path();

}  // namespace sec
