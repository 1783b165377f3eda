#include "host/common/palette_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

rt::ListRow Row(const char* text, int32_t level, const char* key) {
  rt::ListRow r;
  r.text = text;
  r.level = level;
  r.key = key;
  return r;
}

// A panel's tree as the user with every right has it, some nodes closed.
std::vector<rt::ListRow> Tree() {
  return {
      Row("Administracion", 1, "JORAP"),
      Row("Modulo de Administracion", 2, "JORAP:TREEAPP"),
      Row("Corvena", -1, "?ANALISIS"),
      Row("Transacciones", 2, "?TRANSACCIONESANALISIS"),
      Row("Calificacion de Factores", 3, "PELUN:BRWANSF"),
      Row("Informes", 2, "?INFORMES"),
      Row("Registro", -2, "?REGISTRO"),
      Row("Oficios", 3, "BRASK:BRWOFI"),
      Row("Ayuda", 2, "ZEFRA:FRAME"),
      Row("Ayuda", -1, "AYUDASDELSISTEMA"),
      Row("Registro", 2, "HILN:BRWTHY"),
  };
}

TEST(PaletteCatalogue, OffersTheRowsThatStartSomethingWithTheirPaths) {
  const std::vector<host::PaletteEntry> entries = host::palette_entries(Tree());
  struct Want {
    const char* text;
    const char* path;
    int32_t row;
  };
  const std::vector<Want> want = {
      {"Modulo de Administracion", "Administracion › Modulo de Administracion", 2},
      {"Calificacion de Factores", "Corvena › Transacciones › Calificacion de Factores", 5},
      {"Oficios", "Corvena › Registro › Oficios", 8},
      {"Ayuda", "Corvena › Ayuda", 9},  // calls a frame forward: an option too
      {"Registro", "Ayuda › Registro", 11},
  };
  ASSERT_EQ(entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].text, want[i].text);
    EXPECT_EQ(host::joined_path(entries[i].path), want[i].path);
    EXPECT_EQ(entries[i].row, want[i].row);
  }
}

TEST(PaletteCatalogue, BuildsItsIndexAgainOnlyWhenTheOptionsChange) {
  host::PaletteCatalogue c;
  std::vector<rt::ListRow> rows = Tree();
  EXPECT_TRUE(c.update(rows));
  rows[2].level = 1;  // a node opened
  rows[6].level = 2;
  EXPECT_FALSE(c.update(rows));
  rows.erase(rows.begin(), rows.begin() + 2);  // another user: no administration
  EXPECT_TRUE(c.update(rows));
  EXPECT_EQ(c.entries().front().row, 3);
  // An empty panel is a catalogue too: built once, nothing offered.
  host::PaletteCatalogue empty;
  EXPECT_TRUE(empty.update({}));
  EXPECT_FALSE(empty.update({}));
  EXPECT_TRUE(empty.rank("", 10).empty());
}

TEST(PaletteCatalogue, AliasesAreMatchedAndFollowTheKey) {
  host::PaletteCatalogue c;
  c.update(Tree());
  EXPECT_TRUE(c.rank("plantilla", 10).empty());
  c.set_aliases({{"BRASK:BRWOFI", {"plantilla puestos"}}});
  const auto hits = c.rank("plantilla", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(c.entries()[hits[0]].text, "Oficios");
  // The rows may come again, opened or closed: the aliases stay.
  c.update(Tree());
  EXPECT_EQ(c.rank("puestos", 10).size(), 1u);
}

}  // namespace
