// Splits one script line into words.
//
// A word is a run of bare characters and JSON strings with no blank between them:
// `find "  Ayuda"` is two words, `user="Ana Maria"` one (user=Ana Maria). `#` outside
// a string ends the line. Whatever a line holds is checked before it is split: bytes
// that are not UTF-8, control characters and NULs are refused, so no later step ever
// sees a text it could not store or print.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A fault in the script: the host reports it with the line number and stops.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Word {
  std::string text;     // decoded
  bool quoted = false;  // some of it was written as a JSON string
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF). On failure `offset` is where the first bad byte sits.
bool valid_utf8(std::string_view bytes, std::size_t* offset = nullptr);

// What a message may echo of a text that can be any length: all of a short one, else
// its first 60 bytes (never half a character). shown_length() is how many bytes that
// is; cut_note() says how many were left out ("" when none).
std::size_t shown_length(std::string_view text);
std::string cut_note(std::string_view text);
// The shown part followed by the note.
std::string excerpt(std::string_view text);

// The words of `line`; throws ScriptError naming what is wrong with it.
std::vector<Word> split_words(std::string_view line);

}  // namespace host
