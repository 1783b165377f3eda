// The menu table against the modules it names: a row that starts a procedure no
// module provides, or provides with the other kind of entry point, would start
// nothing when chosen and nobody would notice.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "menu/catalogue.h"
#include "modules/procedures.h"

namespace {

TEST(MenuTable, EveryStartedRowNamesAProcedureOfTheRightKind) {
  for (const menu::Branch* b : menu::kBranches) {
    for (const menu::Row& r : b->rows) {
      if (!menu::StartsAThread(r)) continue;
      SCOPED_TRACE(std::string(r.key));
      const rt::Procedure* p = procs::Named(r.key);
      ASSERT_NE(p, nullptr);
      if (r.launch == menu::Launch::StartWithCaller) {
        EXPECT_NE(p->with_parameter, nullptr);
      } else {
        EXPECT_NE(p->plain, nullptr);
      }
    }
  }
}

// The dispatcher chooses a branch by its rows' module and a row by its key: both
// must be unique, and exactly one branch takes rows of no branch's module.
TEST(MenuTable, BranchesAndLaunchedKeysAreUnambiguous) {
  std::set<std::string> modules;
  int takers = 0;
  for (const menu::Branch* b : menu::kBranches) {
    EXPECT_TRUE(modules.insert(menu::StoredKey(b->module)).second) << b->module;
    takers += b->takes_the_rest ? 1 : 0;
    std::set<std::string> keys;
    for (const menu::Row& r : b->rows) {
      if (r.launch != menu::Launch::Nothing) {
        EXPECT_TRUE(keys.insert(menu::StoredKey(r.key)).second) << r.key;
      }
    }
  }
  EXPECT_EQ(takers, 1);
}

TEST(MenuTable, PathFollowsTheLevels) {
  const auto texts = [](const menu::Branch& b, std::size_t index) {
    std::vector<std::string> out;
    for (const menu::Row* r : menu::Path(b, b.rows[index])) out.emplace_back(r->text);
    return out;
  };
  // "Oficios" sits in the group "Registro", after "Informes", which has no entries.
  EXPECT_EQ(texts(menu::kAnalysis, 12),
            (std::vector<std::string>{"Corvena", "Registro", "Oficios"}));
  EXPECT_EQ(texts(menu::kAnalysis, 14), (std::vector<std::string>{"Corvena", "Ayuda"}));
  EXPECT_EQ(texts(menu::kHelp, 3), (std::vector<std::string>{"Ayuda", "Generar Ayuda sobre..."}));
  EXPECT_EQ(texts(menu::kAnalysis, 0), (std::vector<std::string>{"Corvena"}));
  EXPECT_TRUE(menu::Path(menu::kHelp, menu::kAnalysis.rows[1]).empty());
}

}  // namespace
