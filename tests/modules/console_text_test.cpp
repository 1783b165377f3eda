// CSV cells of the console's audit export: a cell a spreadsheet would run as a
// formula is written as text, and quoting follows RFC 4180.
#include <gtest/gtest.h>

#include "modules/jorap/console_text.h"

namespace {

TEST(ConsoleCsv, FormulasAreWrittenAsTextAndQuotingFollowsTheRfc) {
  struct Case {
    const char* text;
    const char* cell;
  } const cases[] = {
      {"ana", "ana"},
      {"", ""},
      {"=1+1", "'=1+1"},
      {"+34 600", "'+34 600"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"a=b", "a=b"},  // only the first character counts
      {"uno, dos", "\"uno, dos\""},
      {"dijo \"hola\"", "\"dijo \"\"hola\"\"\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"dos\nlíneas", "\"dos\nlíneas\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Jorap::csv_cell(c.text), c.cell) << c.text;
  EXPECT_EQ(Jorap::csv_line({"a", "-b", "c,d"}), "a,'-b,\"c,d\"\r\n");
}

}  // namespace
