// The audit trail's hash chain: each entry carries a SHA-256 hash over the hash of the
// entry before it and its own canonical form, so changing, removing or reordering an
// entry breaks the chain from there on, and a head kept outside the store (a printout,
// another system) shows whether the tail was rewritten or cut.
//
// The canonical form of an entry, defined here once and computed the same way by the
// program (SQLite) and by the server (PostgreSQL, schema.cpp), is the UTF-8 text made
// of the previous entry's hash (64 zeros before the first entry) and a newline, then
// nine values in this order: the entry's id in decimal, at, actor, origin, action,
// user, application, procedure, detail - each written as its length in bytes
// (decimal), ":", its bytes and a newline, so no choice of values can make two entries
// read the same. The entry's hash is SHA-256 of that text as 64 lower-case
// hexadecimal digits. Example, for entry 1 of a new store:
//
//   0000...0000\n1:1\n24:2026-12-22T18:40:00.123Z\n4:root\n11:ordav-admin\n...
//
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "security/records.h"
#include "security/sql.h"

namespace sec::audit_chain {

// The hash before the first entry.
inline constexpr std::string_view kGenesis =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The text that is hashed for `entry` after `previous` (its id and fields; its own
// hash is not part of it).
std::string canonical(std::string_view previous, const AuditEntry& entry);

// SHA-256 of canonical(previous, entry), as 64 lower-case hexadecimal digits.
std::string hash(std::string_view previous, const AuditEntry& entry);

// True for 64 lower-case hexadecimal digits.
bool is_hash(std::string_view text);

// Appends `entry` inside the open write transaction, as the next link of the chain:
// on SQLite its id and hash are given here; on PostgreSQL the server's trigger gives
// both, whatever the inserting statement says. Returns the id it got.
int64_t append(sql::Connection& connection, const AuditEntry& entry);

// Fills in the hash of every entry in id order (the migration that adds the chain).
// Returns how many entries it chained.
int64_t chain_all(sql::Connection& connection);

// Walks the whole chain inside the open read transaction, in id order and in pieces,
// so a long trail is never held whole. `expected_head` (a hash kept outside the store,
// or "") must be the hash of one of the entries.
AuditCheck verify(sql::Connection& connection, std::string_view expected_head);

// The same walk over pieces read some other way (a store's server-side function):
// `piece(after, count)` gives up to `count` entries with an id above `after`, in id
// order, each row as id, at, actor, origin, action, user, application, procedure,
// detail, hash, user key.
using PieceReader = std::function<sql::Rows(int64_t after, int64_t count)>;
AuditCheck verify(const PieceReader& piece, std::string_view expected_head);

// The latest entry with its hash, or nothing for an empty trail.
std::optional<AuditEntry> head(sql::Connection& connection);

}  // namespace sec::audit_chain
