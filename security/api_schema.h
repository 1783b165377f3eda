// The PostgreSQL store's roles and its functions: what migration 9 makes on
// PostgreSQL, so that a client of the store reaches it only through functions that
// check what the client's session may do.
//
//   the owner role (NOLOGIN)   owns the tables, their sequences and every function;
//                              the role that migrates is made a member of it
//   the desktop role (NOLOGIN) may call the desktop's functions, nothing else
//   the admin role (NOLOGIN)   is a member of the desktop role and may also call the
//                              administration functions
//   schema ordav_api           the functions, each SECURITY DEFINER with its search
//                              path set to the tables' schema and pg_temp last; no one
//                              but the roles granted one may call it
//
// The functions live in SQL files under security/pg/ (pg_files.h), run in file-name
// order as the owner role, inside the migration's transaction.
#pragma once

#include <string>
#include <string_view>

#include "security/sql.h"
#include "security/store.h"

namespace sec::api_schema {

// The schema holding the functions.
inline constexpr const char* kSchema = "ordav_api";

// The longest role name PostgreSQL keeps whole.
inline constexpr std::size_t kRoleNameLimit = 63;

// The roles' names for a store in `database`, where `chosen` leaves one "":
// ordav_<database>_owner, _desktop and _admin; a database name that would make one
// longer than PostgreSQL keeps, or that is not a plain lower-case identifier, gives
// its plain part and a hash of the whole name instead (ordav_pay_roll_1a2b3c4d_owner),
// so two databases never share roles. Throws BadInput for a chosen name that is
// empty of letters, too long, holds a control character, or repeats another.
StoreRoles role_names(std::string_view database, const StoreRoles& chosen);

// Migration 9 on PostgreSQL, in the migration's open write transaction: the roles,
// the tables handed to the owner role, the functions' schema and every file under
// security/pg/. Leaves the transaction acting as the owner role (act_as_owner), so
// the rest of the migration makes what is the owner's. Throws NotPermitted, naming
// CREATEROLE, when the migrating role may not make roles.
void install(sql::Connection& connection, const StoreRoles& chosen, const std::string& display);

// The names' folding on the server (pg/0009_1_names.sql) made anew in a store whose
// functions are installed, acting as its owner: ordav_api._key as this program has
// it, and its table of folds filled from the library names.h folds with. Migration
// 11 runs it, when names came to compare caselessly beyond ASCII.
void install_names(sql::Connection& connection, const std::string& display);

// The rest of the open transaction acts as the store's owner role (SET LOCAL ROLE):
// the migrations after 9 make tables and functions that are the owner's.
void act_as_owner(sql::Connection& connection);

// The roles recorded by migration 9 (readable by the owner and its members).
StoreRoles recorded_roles(sql::Connection& connection);

}  // namespace sec::api_schema
