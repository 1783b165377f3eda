// UTF-8 at the store's edge. Every text the store keeps is UTF-8: names and texts
// given to it are refused when they are not, and the audit trail, which must record
// even a mistyped name, keeps such bytes escaped ("Jos\xE9") rather than raw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sec {

// True when `text` is well-formed UTF-8: no stray continuation byte, no truncated or
// overlong sequence, no surrogate, nothing beyond U+10FFFF. NUL counts as valid.
bool is_utf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence written as
// "\xHH" (upper-case hex). Well-formed text comes back unchanged.
std::string escape_non_utf8(std::string_view text);

// `latin1` (one byte a character, as the session's fixed texts hold them) as UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// The longest prefix of `text` of at most `bytes` bytes that does not cut a
// well-formed sequence in two.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

}  // namespace sec
