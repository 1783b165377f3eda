// How the store compares and checks names.
//
// Names compare as a person reads them: trailing spaces removed, and case ignored in
// every alphabet, however the accents were typed ("josé", "JOSÉ" and "jose" with a
// combining accent are one name; "Straße" is "STRASSE"). The store keeps each name as
// it was first given and beside it its key, the folded form, which is what every
// lookup and uniqueness rule uses. An ASCII name's key is its upper-case form
// ("pelun:brwans  " is "PELUN:BRWANS").
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sec {

// Trailing spaces removed, then Unicode's canonical caseless form (decomposed, case
// folded by GLib, composed again) with a-z made A-Z; text that is not UTF-8 has only
// its ASCII letters folded. A NUL ends the name, as it ends the runtime's
// NUL-terminated texts. The PostgreSQL store's ordav_api._key makes the same key.
std::string name_key(std::string_view name);

// Unicode case folding of UTF-8 text, code point by code point, as name_key() folds:
// GLib's full folding (ß is ss), each code point it gives lower-cased. For the
// PostgreSQL store's table of folds.
std::string case_fold(std::string_view utf8);

// False for a code point case_fold() leaves as it is because Unicode gives its kind no
// case at all: unassigned, private use, surrogates and letters without case (Han,
// Hangul, Arabic, ...). Nine in ten code points; the table of folds passes them over.
bool may_fold(char32_t code_point);

// name_key() without allocating for ASCII names of up to 64 bytes: for the questions a
// panel asks many times a second.
class NameKey {
 public:
  explicit NameKey(std::string_view name);
  NameKey(const NameKey&) = delete;
  NameKey& operator=(const NameKey&) = delete;
  std::string_view view() const {
    return large_.empty() ? std::string_view(small_, size_) : large_;
  }

 private:
  char small_[64];
  std::size_t size_ = 0;
  std::string large_;
};

// Is name_key(name) == key? Without allocating when `name` is ASCII.
bool same_key(std::string_view name, std::string_view key);

// A hash for maps keyed by std::string that may be asked with a std::string_view.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The widest names the session globals can carry.
inline constexpr std::size_t kUserWidth = 30;
inline constexpr std::size_t kGroupWidth = 4;
inline constexpr std::size_t kApplicationWidth = 12;
inline constexpr std::size_t kProcedureWidth = 255;
inline constexpr std::size_t kControlWidth = 41;
inline constexpr std::size_t kGroupNameWidth = 60;
inline constexpr std::size_t kVersionWidth = 60;       // Kevo:CNFOPCION
inline constexpr std::size_t kAliasWidth = 255;        // an option's extra words: one line
inline constexpr std::size_t kRequestRuleWidth = 512;  // an access request's deciding rule

// Checks a name given to an administration operation: not blank, no wider than
// `width` characters once trailing spaces are removed, no control character, no
// leading space, UTF-8 throughout, and every character one Latin-1 has (the session
// globals keep names in Latin-1; the fault names the first that is not).
// Throws StoreError(BadInput) naming `what` ("user name") and the fault.
void check_name(std::string_view name, std::string_view what, std::size_t width);
// The same for an option's words, which may hold any character.
void check_words(std::string_view words, std::string_view what, std::size_t width);
// The same for free text (a group's name, a version text): may be blank, and any
// character.
void check_text(std::string_view text, std::string_view what, std::size_t width);

// Names are UTF-8 in the store; the application's session globals keep Latin-1.
// The Latin-1 form of `utf8`, or nothing when a character of it has none (or it is
// not UTF-8).
std::optional<std::string> latin1_of(std::string_view utf8);
// The first character of `utf8` that Latin-1 lacks, as UTF-8; "" when there is none.
std::string first_beyond_latin1(std::string_view utf8);

}  // namespace sec
