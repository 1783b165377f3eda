/*
 * Turns the words of a script command into checked values. Each reader tests its word against
 * limits or choices passed by the caller and throws a ScriptError at the first mismatch, so the
 * caller need not repeat that test. No state is kept between calls.
 */
#include "host/headless/arguments.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace host {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bytes that are not valid UTF-8 come out as replacement characters; with the default handler,
// dump would throw while an error message is being built.
std::string quote(std::string_view text) {
  // The note of what was cut stays outside the quotes: it is not part of the word.
  return nlohmann::json(std::string(text.substr(0, shown_length(text))))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         cut_note(text);
}

int64_t read_number(const Word& word, std::string_view what, int64_t least, int64_t most) {
  std::string_view digits = word.text;
  bool negative = false;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  int base = 10;
  // The sign is already off, so "-0x10" reads as -16. A bare "0x" stays in base 10, stops at the x
  // and is refused.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  const bool whole = !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size();
  // A number too long for 64 bits passes this test, to be reported below as out of range and not
  // as malformed.
  if (!whole && ec != std::errc::result_out_of_range)
    throw ScriptError(std::string(what) + " must be a whole number, not " + quote(word.text));
  // Anything that does not fit 63 bits is out of every range a command accepts.
  const bool fits = whole && magnitude <= static_cast<uint64_t>(INT64_MAX);
  const int64_t value =
      fits ? (negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude)) : 0;
  if (!fits) throw ScriptError(std::string(what) + " " + excerpt(word.text) + " is out of range");
  if (value < least || value > most)
    throw ScriptError(std::string(what) + " " + excerpt(word.text) + " is out of range (" +
                      std::to_string(least) + " to " + std::to_string(most) + ")");
  return value;
}

// Only the word is lower-cased, so the names in `choices` must be in lower case to match.
int32_t read_choice(const Word& word, std::string_view what,
                    std::initializer_list<std::pair<std::string_view, int32_t>> choices) {
  const std::string wanted = lower(word.text);
  std::string names;
  for (const auto& [name, value] : choices) {
    if (wanted == name) return value;
    names += names.empty() ? "" : ", ";
    names += name;
  }
  throw ScriptError(std::string(what) + " must be one of " + names + ", not " + quote(word.text));
}

// Returns a reference to the word's own text, valid only as long as `word` is.
const std::string& read_text(const Word& word, std::string_view what, std::size_t width) {
  if (word.text.size() > width)
    throw ScriptError(std::string(what) + " is " + std::to_string(word.text.size()) +
                      " bytes long; it holds at most " + std::to_string(width));
  return word.text;
}

}  // namespace host
