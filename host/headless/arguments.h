// Reading the arguments of a script command: numbers, keywords and bounded texts.
// Each reader either returns a value the command can use as it is or throws a
// ScriptError that names the argument and what was wrong with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "host/headless/tokenizer.h"

namespace host {

// The widest `most` a number the runtime keeps in an int32_t may take.
inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// A whole number written in decimal ("12", "-3") or hexadecimal ("0x400"), between
// `least` and `most`. `what` names the argument in the message ("ROW").
int64_t read_number(const Word& word, std::string_view what, int64_t least, int64_t most);

// One of `choices` (ignoring case); returns the value paired with it.
int32_t read_choice(const Word& word, std::string_view what,
                    std::initializer_list<std::pair<std::string_view, int32_t>> choices);

// A text of at most `width` bytes (the width of the field it goes into).
const std::string& read_text(const Word& word, std::string_view what, std::size_t width);

// ASCII lower case, for command words and keywords.
std::string lower(std::string_view text);

// The word as the message quotes it: JSON, so blanks and odd characters stay visible.
std::string quote(std::string_view text);

}  // namespace host
