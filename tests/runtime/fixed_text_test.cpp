#include "runtime/fixed_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(FString, PadsShortTextAndTruncatesLongText) {
  rt::FString<5> f("ab");
  EXPECT_EQ(f.view(), "ab   ");
  EXPECT_EQ(f.str(), "ab");
  f = "abcdefgh";
  EXPECT_EQ(f.view(), "abcde");
  f.clear();
  EXPECT_EQ(f.view(), "     ");
  EXPECT_EQ(f.clipped(), "");
  // Leading spaces belong to the text.
  f = "  x";
  EXPECT_EQ(f.str(), "  x");
}

TEST(CString, HoldsOneLessThanItsWidthAndEndsAtNul) {
  rt::CString<4> c("abcdef");
  EXPECT_EQ(c.view(), "abc");
  EXPECT_EQ(c.data[3], '\0');

  // A NUL inside the source ends the text there, and nothing after it leaks in.
  c = std::string_view("a\0bc", 4);
  EXPECT_EQ(c.view(), "a");
  EXPECT_EQ(c.data[1], '\0');
  EXPECT_EQ(c.data[2], '\0');

  c = "";
  EXPECT_EQ(c.view(), "");
  rt::CString<1> tiny("xyz");
  EXPECT_EQ(tiny.view(), "");
}

TEST(TextHelpers, ClipUpperInstringAndComparisons) {
  EXPECT_EQ(rt::clip("ab  "), "ab");
  EXPECT_EQ(rt::clip("  ab"), "  ab");
  EXPECT_EQ(rt::clip("    "), "");
  EXPECT_EQ(rt::upper("Ayuda ñ-z"), "AYUDA ñ-Z");

  struct Case {
    const char* needle;
    const char* hay;
    int32_t step, start, expected;
  };
  const Case cases[] = {
      {"AYUDA", "BUSCAR AYUDA SOBRE...", 1, 1, 8},
      {"AYUDA", "AYUDA", 1, 1, 1},
      {" AYUDA", "AYUDA", 1, 1, 0},
      {"AB", "XABAB", 1, 3, 4},  // looking from position 3 skips the first AB
      {"AB", "XABAB", 2, 1, 0},  // steps of 2 visit 1, 3, 5 only
      {"AB", "ABXAB", 2, 1, 1},
      {"", "ANY", 1, 1, 0},  // an empty needle occurs nowhere
      {"LONGER", "LONG", 1, 1, 0},
      {"A", "A", 0, 1, 0},  // a step below 1 finds nothing rather than looping
      {"A", "A", 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::instring(c.needle, c.hay, c.step, c.start), c.expected)
        << c.needle << " in " << c.hay;
  }

  EXPECT_TRUE(rt::same_text("Registro  ", "Registro"));
  EXPECT_FALSE(rt::same_text(" Registro", "Registro"));
  EXPECT_TRUE(rt::same_text_nocase("registro ", "REGISTRO"));
  EXPECT_FALSE(rt::same_text_nocase("Registr", "REGISTRO"));
}

TEST(FormatNumber, Pictures) {
  struct Case {
    int64_t value;
    const char* picture;
    const char* expected;
  };
  const Case cases[] = {
      {1, "@n03", "001"},      {21, "@n03", "021"},
      {123, "@n03", "123"},    {12345, "@n03", "12345"},  // wider than the picture: written whole
      {0, "@n03", "000"},      {7, "@n3", "  7"},
      {-7, "@n3", " -7"},      {-7, "@n04", "-007"},
      {-1234, "@n3", "-1234"}, {5, "@N3", "  5"},
      {42, "@n0", "42"},   // no width: nothing to fill
      {42, "@s10", "42"},  // not a numeric picture
      {42, "", "42"},          {std::numeric_limits<int64_t>::min(), "@n3", "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::format_number(c.value, c.picture), c.expected)
        << c.value << " through " << c.picture;
  }
}

}  // namespace
