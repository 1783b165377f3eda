// The session values a host sets before the panel opens: who is signed in, the
// application, how the panel behaves, the user's rights. Both hosts read them from
// this one table, so they agree on names, widths and what each accepts.
//
// Session texts hold one byte per character, Latin-1, as the panel stores what a
// user types. Hosts are given UTF-8 (command lines, settings files, scripts); a
// value is converted before it is measured and stored, so a width counts characters
// and "José" takes four of them. A character Latin-1 lacks cannot be stored and is
// refused by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace host::session {

// One session value. Texts are as wide as the global that holds them; `choices`,
// where given, are what the desktop offers a person (the scripted host may set any
// text the global holds, to try the module on odd values).
struct Value {
  const char* key;      // settings file key; the desktop's option is "--" + key, '_' as '-'
  const char* script;   // the scripted host's `session` name
  const char* section;  // settings file section
  std::size_t width;    // characters the global holds; 0 for the rights
  bool (*offered)(std::string_view text);  // the desktop's choices; null: any text
  const char* offer_rule;                  // what the desktop says otherwise
  void (*store)(const std::string& latin1);
};

// Every value, in the order the help lists them.
const Value* values_begin();
const Value* values_end();
const Value* by_key(std::string_view key);
const Value* by_script(std::string_view name);

// UTF-8 as the session's Latin-1 text; a fault when it is not UTF-8 or holds a
// character Latin-1 lacks (its `why` says which, as a phrase about the text).
base::Result<std::string> to_latin1(std::string_view utf8);
// A session text back as UTF-8 for messages and the trace: sec::latin1_to_utf8.

// Checks `utf8` for `value`: the Latin-1 text to store, or a fault whose `why` says
// what is wrong ("is 31 characters long; at most 30 fit"). `desktop` applies the
// desktop's choices as well.
base::Result<std::string> check(const Value& value, std::string_view utf8, bool desktop);
// "is 31 characters long; at most 30 fit", counted in characters; empty when it fits.
std::string width_problem(std::string_view latin1, std::size_t most);

// The four rights, each one digit: add, modify, delete, view only ("1110").
struct Rights {
  uint8_t add = 0, modify = 0, remove = 0, view_only = 0;
};
std::optional<Rights> parse_rights(std::string_view text);
inline constexpr const char* kRightsRule =
    "must be four digits 0 to 9 (add, modify, delete, view only)";

}  // namespace host::session
