// The store's schema and its forward migrations, one list per back end.
#pragma once

#include <string>

#include "security/address.h"
#include "security/sql.h"
#include "security/store.h"

namespace sec::schema {

// Marks as administrators the users a store of version 1 trusted with everything: an
// allow of their own for every procedure ("*") of every application.
inline constexpr const char* kAdministratorsOfVersion1 =
    "UPDATE users SET administrator = 1 WHERE id IN (SELECT user_id FROM rules "
    "WHERE subject_kind = 'user' AND application_id IS NULL AND proc_key = '*' "
    "AND effect = 'allow')";

// Brings the store at `connection` to kSchemaVersion in one transaction, creating it
// when it is empty and `create` is set. Returns the version found before. Throws
// NewerSchema (both versions named), Missing (empty and not to be created), Corrupt
// (tables that are not a store's). `roles` names the PostgreSQL roles version 9 makes.
int migrate(sql::Connection& connection, bool create, const std::string& display,
            const StoreRoles& roles = {});

}  // namespace sec::schema
