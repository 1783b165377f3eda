// Names compare caselessly in every alphabet, however their accents were typed, and
// every ASCII name keeps the key it always had; the allocation-free forms agree with
// name_key(); names the session globals cannot hold are refused by name.
#include <gtest/gtest.h>

#include <glib.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "security/errors.h"
#include "security/names.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

// Spellings of one name each, and no two rows one name.
const std::vector<std::vector<std::string>>& name_spellings() {
  static const std::vector<std::vector<std::string>> rows = {
      {"José", "JOSÉ", "josé", "Jose\u0301", "JOSE\u0301", "josé   "},
      {"Jose", "JOSE"},
      {"Núñez", "NÚÑEZ", "nu\u0301n\u0303ez", "N\u00fa\u00f1ez"},
      {"Begoña", "BEGOÑA", "bego\u006e\u0303a"},
      {"Straße", "STRASSE", "strasse", "STRA\u1e9eE"},
      {"Σίσυφος", "ΣΊΣΥΦΟΣ", "σίσυφοσ", "\u03c3\u03b9\u0301\u03c3\u03c5\u03c6\u03bf\u03c2"},
      {"Пётр", "ПЁТР", "пе\u0308тр"},
      {"i", "I"},
      {"ı"},  // dotless i: its own letter, as Unicode's folding has it
      {"İ", "i\u0307", "I\u0307"},
      {"KELVIN", "kelvin", "\u212aelvin"},  // the Kelvin sign is a K
      {"\u13a0", "\uab70"},                 // Cherokee, whose folding GLib has both ways
      {"Pelun:BrwANS", "PELUN:BRWANS  ", "pelun:brwans"},
      {" ana", " ANA"},  // a leading space counts
  };
  return rows;
}

TEST(NameKeys, EverySpellingOfANameMeetsAndNoOtherName) {
  std::vector<std::string> keys;
  for (const auto& spellings : name_spellings()) {
    const std::string key = sec::name_key(spellings.front());
    for (const std::string& s : spellings) {
      EXPECT_EQ(sec::name_key(s), key) << s << " and " << spellings.front();
      EXPECT_TRUE(sec::same_key(s, key)) << s;
      EXPECT_EQ(sec::NameKey(s).view(), key) << s;
      EXPECT_EQ(sec::name_key(key), key) << "a key is its own key: " << s;
    }
    for (const std::string& other : keys) EXPECT_NE(key, other) << spellings.front();
    keys.push_back(key);
  }
}

TEST(NameKeys, AsciiNamesKeepTheirUpperCaseKeys) {
  struct {
    const char* name;
    const char* key;
  } const cases[] = {{"Kevo045", "KEVO045"},
                     {"Pelun:BrwANS  ", "PELUN:BRWANS"},
                     {"?loc:find", "?LOC:FIND"},
                     {" ana", " ANA"},
                     {"", ""},
                     {"año", "AñO"},
                     {"JOSÉ", "JOSé"},
                     {"Straße", "STRASSE"}};
  for (const auto& c : cases) EXPECT_EQ(sec::name_key(c.name), c.key) << c.name;
  EXPECT_EQ(sec::name_key(std::string("ANA\0XYZ", 7)), "ANA");  // a NUL ends the name
  EXPECT_TRUE(sec::same_key(std::string("ana\0JOSÉ", 9), "ANA"));
  // Text that is not UTF-8 keeps its bytes, only ASCII letters folded.
  EXPECT_EQ(sec::name_key("jos\xe9"), "JOS\xe9");
  EXPECT_FALSE(sec::same_key("jos\xe9", "JOSé"));
}

// The server's table of folds passes over the code points may_fold() rules out: not
// one of them, in all of Unicode, folds to something else.
TEST(NameKeys, NoCodePointTheTableOfFoldsPassesOverFolds) {
  int scanned = 0;
  for (gunichar c = 0x80; c <= 0x10FFFF; ++c) {
    if (!g_unichar_validate(c)) continue;
    char utf8[8] = {};
    const std::string one(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
    if (sec::may_fold(c)) {
      ++scanned;
      continue;
    }
    ASSERT_EQ(sec::case_fold(one), one) << std::hex << c;
  }
  // And it does pass over most of them (the letters with case are a few thousand).
  EXPECT_LT(scanned, 0x110000 / 10);
  EXPECT_TRUE(sec::may_fold(U'\u00C9') && sec::may_fold(U'\u24B6') && sec::may_fold(U'\u13F8'));
}

TEST(NameKeys, TheFastFormsAgreeWithTheKeyAtEveryLengthAndEveryCodePoint) {
  // Past the 64 bytes NameKey holds itself, with the character beyond ASCII on each
  // side of that edge.
  for (std::size_t n : {62u, 63u, 64u, 65u, 100u}) {
    for (const std::string& tail : {std::string("É"), std::string("e\u0301  "), std::string()}) {
      const std::string name = std::string(n, 'a') + tail;
      EXPECT_EQ(sec::NameKey(name).view(), sec::name_key(name)) << n;
      EXPECT_TRUE(sec::same_key(name, sec::name_key(name))) << n;
      EXPECT_FALSE(sec::same_key(name, sec::name_key(name) + "X")) << n;
    }
  }
  // Each code point of the planes names are written in, alone and after an ASCII
  // letter (a combining mark joins it): the fast forms agree and a key is its own key.
  for (gunichar c = 0x80; c < 0x20000; ++c) {
    if (!g_unichar_validate(c) || g_unichar_type(c) == G_UNICODE_UNASSIGNED) continue;
    char utf8[8] = {};
    g_unichar_to_utf8(c, utf8);
    for (const std::string& name : {std::string(utf8), "a" + std::string(utf8)}) {
      const std::string key = sec::name_key(name);
      ASSERT_EQ(sec::name_key(key), key) << std::hex << c;
      ASSERT_EQ(sec::NameKey(name).view(), key) << std::hex << c;
      ASSERT_TRUE(sec::same_key(name, key)) << std::hex << c;
    }
    // A letter and its upper case, where its upper case has it as its lower case
    // (not the dotless i, whose upper case is I's).
    if (g_unichar_tolower(g_unichar_toupper(c)) != c) continue;
    char upper[8] = {};
    g_unichar_to_utf8(g_unichar_toupper(c), upper);
    ASSERT_EQ(sec::name_key(upper), sec::name_key(utf8)) << std::hex << c;
  }
}

struct NameCheckCase {
  const char* name;
  int width;
  const char* fault;  // "" when the name is taken
};
const std::vector<NameCheckCase>& name_check_cases() {
  static const std::vector<NameCheckCase> cases = {
      {"José", 30, ""},
      {"Núñez", 5, ""},  // five characters, seven bytes
      {"Núñez", 4, "longer than 4 characters"},
      {"Łukasz", 30, "holds \"Ł\""},
      {"Пётр", 30, "holds \"П\""},
      {"ana€", 30, "holds \"€\""},
      {"", 30, "may not be blank"},
      {" ana", 30, "may not start with a space"},
  };
  return cases;
}

std::string program_name_check(const NameCheckCase& c) {
  try {
    sec::check_name(c.name, "user name", static_cast<std::size_t>(c.width));
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::BadInput);
    return e.what();
  }
  return "";
}

TEST(NameChecks, NamesTheSessionCannotHoldAreRefusedByTheirCharacter) {
  for (const NameCheckCase& c : name_check_cases()) {
    const std::string fault = program_name_check(c);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "") << c.name;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
      EXPECT_EQ(fault.rfind("user name", 0), 0u) << fault;
    }
  }
  // An option's words are no name: any character.
  EXPECT_NO_THROW(sec::check_words("Пётр €", "words", 255));
}

// The server makes the keys its functions look names up by: each must be the
// program's, over the table of spellings and a sweep of code points (every one whose
// folding is not itself, and a sample of the rest), alone and between letters and an
// accent that may compose with them; and it checks names as the program does.
TEST(NameKeys, TheServerKeysAndChecksEveryNameAsTheProgramDoes) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  sectest::Place place(sec::Backend::PostgreSQL);
  sec::Store::open(place.address(), sectest::test_options());  // the store and its functions

  std::vector<std::string> names = {"", "   ", "Kevo045", "pelun:brwans  ", "ÑÚÑEZ  "};
  for (const auto& spellings : name_spellings())
    names.insert(names.end(), spellings.begin(), spellings.end());
  for (gunichar c = 0x80; c < 0x30000; ++c) {
    if (!g_unichar_validate(c) || g_unichar_iscntrl(c)) continue;
    char utf8[8] = {};
    const std::string one(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
    if (sec::case_fold(one) == one && c % 13 != 0) continue;
    names.push_back(one);
    names.push_back("A" + one + "\u0301 ");
  }
  std::string joined;
  for (const std::string& n : names) joined += n + '\n';
  joined.pop_back();

  PGconn* conn = PQconnectdb(place.address().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  const char* values[] = {joined.c_str()};
  PGresult* r = PQexecParams(conn,
                             "SELECT ordav_api._key(n) FROM unnest(string_to_array($1, E'\\n')) "
                             "WITH ORDINALITY AS s(n, i) ORDER BY i",
                             1, nullptr, values, nullptr, nullptr, 0);
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
  ASSERT_EQ(static_cast<std::size_t>(PQntuples(r)), names.size());
  int wrong = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string server = PQgetvalue(r, static_cast<int>(i), 0);
    if (server == sec::name_key(names[i])) continue;
    if (++wrong <= 10) ADD_FAILURE() << names[i] << ": the server keys it " << server;
  }
  EXPECT_EQ(wrong, 0) << "of " << names.size();
  PQclear(r);

  // And the server refuses, in the same words, the names the program refuses.
  for (const NameCheckCase& c : name_check_cases()) {
    const std::string width = std::to_string(c.width);
    const char* params[] = {c.name, width.c_str()};
    PGresult* checked = PQexecParams(conn, "SELECT ordav_api._check_name($1, 'user name', $2)", 2,
                                     nullptr, params, nullptr, nullptr, 0);
    const char* message = PQresultErrorField(checked, PG_DIAG_MESSAGE_PRIMARY);
    EXPECT_EQ(message ? std::string(message) : "", program_name_check(c)) << c.name;
    PQclear(checked);
  }
  PQfinish(conn);
}

}  // namespace
