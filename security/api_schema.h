// The PostgreSQL store's roles and its functions: what migration 9 makes, and what
// the owner remakes whenever the functions are not its program's, so that a client of
// the store reaches it only through functions that check what the client's session
// may do.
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
// The SQL files under security/pg/ (pg_files.h) are run as the owner role inside the
// migration's transaction: those named by a version (0009_tables.sql) once, by that
// version's migration; the api_*.sql files, which make the functions and hold no
// table, whenever a store's functions are not the program's. The functions say which
// they are (ordav_api.api_version(): kApiRevision and the files' SHA-256), so the
// owner's next open after an update (init, status, any migration) replaces them,
// after the last table migration, and a client finding other functions than its
// program's is refused before it calls one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "security/sql.h"
#include "security/store.h"

namespace sec::api_schema {

// The schema holding the functions.
inline constexpr const char* kSchema = "ordav_api";

// The revision of the functions this program makes: raised with every released change
// to the api_*.sql files. A store's functions of a lower revision, or of this one made
// from other files, are replaced by its owner; those of a higher one are a newer
// program's, which this one neither uses nor replaces.
inline constexpr int kApiRevision = 1;

// The bound the store's database puts on a transaction left idle (set when the role
// that migrates owns the database and none was chosen for it), in seconds.
inline constexpr int kIdleTransactionSeconds = 60;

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
// the tables handed to the owner role, the functions' schema (empty: install_api
// fills it) and the tables of 0009_tables.sql. Leaves the transaction acting as the
// owner role (act_as_owner), so the rest of the migration makes what is the owner's.
// Throws NotPermitted, naming CREATEROLE, when the migrating role may not make roles.
void install(sql::Connection& connection, const StoreRoles& chosen, const std::string& display);

// How a store's functions stand beside this program's.
enum class ApiFit {
  Current,  // made from this program's files
  Older,    // of a lower revision, of this one from other files, or from before either
  Newer,    // of a higher revision: a newer program's
};
struct ApiFound {
  ApiFit fit = ApiFit::Older;
  int64_t revision = 0;  // 0 for functions from before they said
};

// The store's functions as the connection's role sees them (the owner's members, the
// desktop and administration roles may ask); in a transaction or outside one.
ApiFound api_found(sql::Connection& connection);

// The SHA-256, in hex, of this program's api_*.sql files, names and texts.
std::string_view api_fingerprint();

// "security store <display>: its functions were made by a newer program (...)".
std::string newer_api_message(const std::string& display, int64_t revision);

// In a migration's open write transaction on a store of version 9 or later: the
// functions' schema emptied of whatever it holds and made again from this program's
// api_*.sql files, the table of name folds their _key reads filled anew, their grants, and the
// check that every function is SECURITY DEFINER, the owner's, with its search path fixed. Throws
// NewerSchema, changing nothing, when the store's functions are a newer program's.
void install_api(sql::Connection& connection, const std::string& display);

// The rest of the open transaction acts as the store's owner role (SET LOCAL ROLE):
// the migrations after 9 make tables and functions that are the owner's.
void act_as_owner(sql::Connection& connection);

// The roles recorded by migration 9 (readable by the owner and its members).
StoreRoles recorded_roles(sql::Connection& connection);

}  // namespace sec::api_schema
