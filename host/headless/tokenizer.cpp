/*
 * Turns one script line into words, working on raw bytes throughout. split_words first passes the
 * whole line through valid_utf8 and a control-character scan, so a bad byte behind a # is refused
 * too. Only then does it gather words, using string_end to find where a quoted run stops and
 * decode_string to turn it into text. Faults leave as ScriptError, and input echoed in a message
 * goes through excerpt to keep it short.
 */
#include "host/headless/tokenizer.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace host {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string byte_name(unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  s += digits[c >> 4];
  s += digits[c & 0xF];
  return s;
}

// The JSON string that starts at line[begin] (a quote): its end, one past the
// closing quote. Escapes are only skipped here; nlohmann decodes them.
std::size_t string_end(std::string_view line, std::size_t begin) {
  for (std::size_t i = begin + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Steps over the escaped character, so the quote in \" does not end the string. A backslash
      // at the very end moves i past the line and falls through to the throw.
      ++i;
    } else if (line[i] == '"') {
      return i + 1;
    }
  }
  throw ScriptError("a string is not closed: " + excerpt(line.substr(begin)));
}

std::string decode_string(std::string_view quoted) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(quoted);
  } catch (const nlohmann::json::parse_error&) {
    throw ScriptError("not a valid JSON string: " + excerpt(quoted));
  }
  auto text = value.get<std::string>();
  if (text.find('\0') != std::string::npos)
    throw ScriptError("a text may not contain a NUL character: " + excerpt(quoted));
  return text;
}

}  // namespace

std::size_t shown_length(std::string_view text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return text.size();
  // With a two-byte character at bytes 59 and 60, text[60] is a continuation byte, so shown drops
  // to 59 and the character is left out whole.
  std::size_t shown = kShown;
  // Back to the start of a character: a cut inside one would not be UTF-8.
  while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
  return shown;
}

std::string cut_note(std::string_view text) {
  const std::size_t cut = text.size() - shown_length(text);
  return cut == 0 ? std::string() : "... (" + std::to_string(cut) + " more bytes)";
}

std::string excerpt(std::string_view text) {
  return std::string(text.substr(0, shown_length(text))) + cut_note(text);
}

bool valid_utf8(std::string_view bytes, std::size_t* offset) {
  std::size_t i = 0;
  // i stays on the lead byte while the bytes after it are read at i + k, so a broken sequence is
  // reported at its start.
  auto fail = [&] {
    if (offset) *offset = i;
    return false;
  };
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07u, least = 0x10000;
    } else {
      return fail();
    }
    if (bytes.size() - i <= extra) return fail();  // cut short by the end of the line
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return fail();
      code = (code << 6) | (cc & 0x3Fu);
    }
    // The bytes 0xC0 0x80 have the right shape but decode to 0, below the least of 0x80 for two
    // bytes, and are refused as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail();
    i += extra + 1;
  }
  return true;
}

std::vector<Word> split_words(std::string_view line) {
  std::size_t bad = 0;
  if (!valid_utf8(line, &bad))
    throw ScriptError("byte " + byte_name(static_cast<unsigned char>(line[bad])) + " at column " +
                      std::to_string(bad + 1) + " is not UTF-8");
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      throw ScriptError("control character " + byte_name(c) + " at column " +
                        std::to_string(i + 1));
  }

  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_blank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    // Bare and quoted runs add to the same word: a"b c"d gives ab cd with quoted set. A lone ""
    // still yields a word, empty but quoted.
    Word word;
    bool comment = false;
    while (i < line.size() && !is_blank(line[i])) {
      if (line[i] == '"') {
        const std::size_t end = string_end(line, i);
        word.text += decode_string(line.substr(i, end - i));
        word.quoted = true;
        i = end;
      } else if (line[i] == '#') {
        // The break leaves only the inner loop; the flag ends the outer one once the word before
        // the # is stored.
        comment = true;
        break;
      } else {
        word.text += line[i++];
      }
    }
    words.push_back(std::move(word));
    if (comment) break;
  }
  return words;
}

}  // namespace host
