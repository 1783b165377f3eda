// A store's configuration as JSON text, out and back in: what `ordav-admin export`
// writes and `ordav-admin import` reads.
//
// The text carries everything an administrator set (applications, groups, users with
// their password hashes, rules, control security) and, for the record, the audit
// trail. Reading it back gives the same Contents, field for field, so an export of a
// store that was filled by importing an export is the export again (apart from the
// audit trail, which each store keeps for itself). Reading checks the whole text
// before anything is handed to a store: one fault anywhere and nothing is imported.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "security/records.h"

namespace sec {

class Store;

namespace transfer {

// The text's "format" member: a file of another kind is refused by name.
inline constexpr std::string_view kFormat = "ordav-security";

// Pretty-printed, members in a fixed order, one trailing newline. Throws
// StoreError(BadInput) when a text of the store cannot be written as JSON (a name
// that is not UTF-8).
std::string to_json(const Contents& contents);

// Writes to `out` what to_json(store.export_contents()) gives, the audit trail entry by
// entry as the store reads it (Store::export_streamed): however long the trail, it is
// never held whole. Throws as to_json does, with `out` then holding a part.
void export_json(Store& store, std::ostream& out);

// Reads a text that to_json wrote. Every member must be present with its type, no
// unknown member is accepted nor any member twice, times are real UTC times
// (utc_time.h), password hashes Argon2 within the bounds of password.h, and the
// schema version must be this program's. Throws
// StoreError(BadInput) with a message naming the place ("users[2].name: ...").
Contents from_json(std::string_view text);

// Reads an export from `in` for an import, as from_json does but for the audit trail,
// which an import keeps as the store has it: the text must still be JSON throughout
// and "audit" a list, but its entries are skipped unread, so what is held is the
// configuration alone whatever the trail's size. Contents::audit comes back empty.
Contents read_for_import(std::istream& in);

}  // namespace transfer
}  // namespace sec
