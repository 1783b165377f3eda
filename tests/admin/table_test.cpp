// The listing commands' tables line up by characters, so names with accents keep
// their columns.
#include <gtest/gtest.h>

#include <sstream>

#include "admin/table.h"

TEST(AdminTable, ColumnsLineUpByCharactersNotBytes) {
  admin::Table t({"NAME", "GROUP"});
  t.add({"José", "OPER"});
  t.add({"Begoña", "CONT"});
  t.add({"Ana", "ADM"});
  std::ostringstream out;
  t.print(out);
  EXPECT_EQ(out.str(),
            "NAME    GROUP\n"
            "José    OPER\n"
            "Begoña  CONT\n"
            "Ana     ADM\n");
}
