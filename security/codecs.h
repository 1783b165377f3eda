// How each enumeration the store keeps is spelled in its tables (and in an export):
// one codec per enumeration, so writing and reading agree and a spelling the program
// does not know is refused by name rather than read as some default.
#pragma once

#include <string>
#include <string_view>

#include "security/records.h"

namespace sec::codec {

// The stored spelling: "user", "group", "everyone".
const char* text(SubjectKind kind);
// "allow", "deny".
const char* text(Effect effect);

// Reads a stored spelling; false (and `out` untouched) for one the program does not know.
bool parse(std::string_view text, SubjectKind& out);
bool parse(std::string_view text, Effect& out);

// As parse(), for what a table holds: an unknown spelling is Fault::Corrupt, naming
// the value and where it was found (`where`, e.g. "a rule's effect"). A store whose
// rule says "view-only" is damaged; it does not become an allow.
SubjectKind stored_kind(std::string_view text, std::string_view where);
Effect stored_effect(std::string_view text, std::string_view where);

}  // namespace sec::codec
