// The script tokenizer on any line: it either refuses the line with a ScriptError or
// returns words that are valid UTF-8 without NULs, and writing those words back as
// JSON strings and splitting again gives the same words. Its UTF-8 check agrees
// with GLib's.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/headless/tokenizer.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "tokenizer: %s on a line of %zu bytes\n", what, line.size());
  std::abort();
}

// GLib counts a NUL inside the given length as invalid; our check leaves NULs to the
// control-character rule, so they are compared apart.
bool glib_says_valid(std::string_view bytes) {
  const std::string without_nuls = [&] {
    std::string s;
    for (const char c : bytes) s += c == '\0' ? ' ' : c;
    return s;
  }();
  return g_utf8_validate(without_nuls.data(), static_cast<gssize>(without_nuls.size()), nullptr);
}

// A word as a JSON string the tokenizer reads back: JSON leaves DEL as it is, and a
// line may not hold it bare, so it is written as an escape.
std::string as_json(const std::string& text) {
  std::string out;
  for (const char c : nlohmann::json(text).dump()) {
    if (c == '\x7f') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  std::size_t bad = 0;
  const bool valid = host::valid_utf8(line, &bad);
  if (valid != glib_says_valid(line)) fail("valid_utf8 disagrees with GLib", line);
  if (!valid && bad >= line.size()) fail("the bad byte lies past the end", line);

  std::vector<host::Word> words;
  try {
    words = host::split_words(line);
  } catch (const host::ScriptError&) {
    return 0;
  }

  std::string again;
  for (const host::Word& w : words) {
    if (!host::valid_utf8(w.text)) fail("a word is not UTF-8", line);
    if (w.text.find('\0') != std::string::npos) fail("a word holds a NUL", line);
    if (!w.quoted && w.text.empty()) fail("an empty bare word", line);
    again += as_json(w.text) + ' ';
  }
  std::vector<host::Word> reread;
  try {
    reread = host::split_words(again);
  } catch (const host::ScriptError&) {
    fail("the words written back as JSON are refused", line);
  }
  if (reread.size() != words.size()) fail("the words written back split differently", line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (reread[i].text != words[i].text) fail("a word written back reads differently", line);
  }
  return 0;
}
