// Making every stored name key anew when the way names compare changes (names.h).
#pragma once

#include <string>

#include "security/sql.h"

namespace sec::schema {

// Replaces every key column's value by name_key() of it, on either back end, in the
// caller's transaction, and audits how many changed, when any did (`origin` says which
// migration).
// Where two names that were told apart become one name (users "josé" and "JOSÉ"),
// throws StoreError(Conflict) naming both and how to resolve it, having changed
// nothing the caller's rollback does not undo. Only keys beyond ASCII can change: an
// ASCII name's key is the same in every version.
void rekey_names(sql::Connection& c, const std::string& display, const std::string& origin);

}  // namespace sec::schema
