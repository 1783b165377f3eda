// The session values both hosts read through one table: what each accepts, what it
// stores (Latin-1, one byte per character) and what it says otherwise.
#include <gtest/gtest.h>

#include <string>

#include "host/common/session_values.h"
#include "security/utf8.h"

namespace {

using host::session::by_key;
using host::session::by_script;
using host::session::check;

// One row of the table. An empty `problem` marks a text that must be accepted, and only then is
// `stored` compared; a refused row leaves `stored` empty and it goes unread.
struct Case {
  const char* what;
  const char* key;
  std::string text;
  bool desktop;
  const char* problem;  // part of the message; empty when accepted
  std::string stored;   // what is stored when accepted
};

// Repeats the whole string, so `n` counts characters and not bytes: times("á", 30) is sixty bytes
// of UTF-8, while times("\xE1", 30) is the thirty bytes of its Latin-1 form.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The expected "María" is split into two literals because a hex escape takes in every hex digit
// after it: "\xEDa" would be read as one escape too large for a char, as `a` is itself a hex
// digit.
const Case kCases[] = {
    {"accented name", "user", "José María", false, "",
     "Jos\xE9 Mar\xED"
     "a"},
    {"accented name, desktop", "user", "José María", true, "",
     "Jos\xE9 Mar\xED"
     "a"},
    // Widths count characters: thirty accented letters are sixty UTF-8 bytes.
    {"thirty accented letters fit", "user", times("á", 30), false, "", times("\xE1", 30)},
    {"thirty-one do not", "user", times("á", 31), true, "31 characters long; at most 30 fit", ""},
    {"a letter Latin-1 lacks", "user", "Ωmega", false, "Latin-1", ""},
    {"not UTF-8", "group", "\xFF", false, "not UTF-8", ""},
    {"a control character", "application", "a\tb", true, "control character", ""},
    {"rights any digits", "rights", "9999", false, "", "9999"},
    {"rights any digits, desktop", "rights", "1011", true, "", "1011"},
    {"rights too short", "rights", "12", true, "four digits", ""},
    {"rights with a letter", "rights", "10a0", false, "four digits", ""},
    // The desktop offers choices; the scripted host may set any text that fits.
    {"hide_tree odd, scripted", "hide_tree", "10", false, "", "10"},
    {"hide_tree odd, desktop", "hide_tree", "10", true, "must be 0 or 1", ""},
    {"floating lower case", "floating", "s", true, "", "s"},
    {"floating other, scripted", "floating", "X", false, "", "X"},
    {"floating other, desktop", "floating", "yes", true, "must be S or N", ""},
    {"floating too wide, scripted", "floating", "SS", false, "2 characters long", ""},
    {"version of sixty accented", "version", times("é", 60), false, "", times("\xE9", 60)},
};

TEST(SessionValues, EachValueAcceptsAndStoresAsTheTableSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const host::session::Value* value = by_key(c.key);
    ASSERT_NE(value, nullptr);
    // The last argument picks the host's rules. With "10" for hide_tree, false stores the text as
    // it is and true refuses it, since the desktop takes only 0 or 1.
    const auto stored = check(*value, c.text, c.desktop);
    // The empty `problem` has to be told apart here: find("") succeeds at position 0 in any
    // message, so a search alone would prove nothing.
    if (std::string(c.problem).empty()) {
      ASSERT_TRUE(stored.ok()) << stored.fault().text();
      EXPECT_EQ(*stored, c.stored);
    } else {
      ASSERT_FALSE(stored.ok()) << *stored;
      EXPECT_NE(stored.fault().why.find(c.problem), std::string::npos) << stored.fault().why;
    }
  }
}

TEST(SessionValues, BothHostsNameTheSameValues) {
  const std::pair<const char*, const char*> names[] = {
      {"user", "user"},          {"group", "group"},    {"application", "application"},
      {"hide_tree", "hidetree"}, {"floating", "boton"}, {"version", "version"},
      {"rights", "rights"}};
  // The lookups return pointers, so equality means that both names lead to the same table entry
  // and not merely to equal ones. Two failed lookups would also compare equal as null, which is
  // why the second check is needed.
  for (const auto& [key, script] : names) {
    EXPECT_EQ(by_key(key), by_script(script)) << key;
    EXPECT_NE(by_key(key), nullptr) << key;
  }
  EXPECT_EQ(by_key("colour"), nullptr);
}

TEST(SessionValues, Latin1TextsComeBackAsTheUtf8TheyWere) {
  // "ÿ" is 0xFF, the highest Latin-1 code, so it covers the upper end of the range; the empty text
  // must survive the round trip too.
  for (const char* text : {"José María Núñez", "ÿ", "plain", ""}) {
    const auto latin1 = host::session::to_latin1(text);
    ASSERT_TRUE(latin1.ok()) << text;
    EXPECT_EQ(sec::latin1_to_utf8(*latin1), text);
  }
}

}  // namespace
