// Which security store the desktop uses, as desktop software is configured on Linux:
// a system-wide file, written once by an administrator, with the same name as the
// user's settings file and found through the XDG config folders
// ($XDG_CONFIG_DIRS, by default /etc/xdg: /etc/xdg/ordav/ordav-host.ini); the user's
// own settings file over it; --store over both.
//
//   [store]
//   address=host=db.example dbname=ordav   the store (a file, or a PostgreSQL address)
//   create=no                              whether a first run may create a store
//   locked=address;create                  (system-wide only) what users may not change
//
// An office names its PostgreSQL store, says create=no (a desktop that cannot reach
// the store says so and offers nothing else) and locks the address. No file holds a
// secret: one with a password in it is refused by name, and PostgreSQL credentials
// come from peer or Kerberos authentication or the user's own ~/.pgpass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace host {

struct StoreSettings {
  std::string address;              // "" for the default file
  std::string address_from;         // the file or option that set it; "" for the default
  bool may_create = true;           // a first run may create the store and its administrator
  std::vector<std::string> locked;  // [store] keys users may not override
  std::string locked_by;            // the system-wide file that locked them

  bool is_locked(std::string_view key) const;
};

// The system-wide settings files, most important first: ordav/ordav-host.ini under
// each absolute folder of $XDG_CONFIG_DIRS (/etc/xdg when unset or empty).
std::vector<std::string> system_settings_files();

// Reads [store] from the system-wide files that exist (the less important first, so
// the more important win) and then from the user's file, which may not change a
// locked key (told in `warnings`, and ignored). A fault names the file and what is
// wrong in it: a password in any of them, a value that is not understood; `settings`
// are then left as they were.
base::Result<void> read_store_settings(const std::vector<std::string>& system_files,
                                       const std::string& user_file, StoreSettings& settings,
                                       std::vector<std::string>& warnings);

// Lays --store over the files, or says why it may not (the address is locked).
base::Result<void> apply_store_option(const std::optional<std::string>& store,
                                      StoreSettings& settings);

// True when a store's address carries a password (a URI's user info with one, a
// password keyword or parameter). Over-careful on purpose: refusing a strange
// address costs a clear message, keeping a secret in a file costs the secret.
bool address_carries_password(std::string_view address);

}  // namespace host
