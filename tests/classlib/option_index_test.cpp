#include "classlib/option_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/menu_options.h"
#include "classlib/search_fold.h"

namespace {

using Tier = cl::OptionIndex::Tier;

// The options of the whole catalogue, as a palette sees them (the benchmarks' menu,
// one alias included).
std::vector<cl::MenuOption> Catalogue() { return bench_menu::catalogue(); }

struct RankCase {
  const char* query;
  std::vector<std::string> favoured;
  std::vector<const char*> first;  // the texts of the first rows, in order
  Tier tier;                       // of the first row (None: an empty query's list)
};

TEST(OptionIndex, RanksTheCatalogue) {
  const cl::OptionIndex index(Catalogue());
  const std::vector<RankCase> cases = {
      // Accents and case do not count.
      {"análisis", {}, {"Analisis", "Preparacion del Analisis"}, Tier::Exact},
      {"ANALISIS", {}, {"Analisis"}, Tier::Exact},
      {"  Oficios  ", {}, {"Oficios"}, Tier::Exact},
      // Exact before prefix before words anywhere.
      {"ayuda", {}, {"Ayuda", "Buscar Ayuda sobre...", "Generar Ayuda sobre..."}, Tier::Exact},
      {"prep", {}, {"Preparacion del Analisis", "De Preparacion"}, Tier::Prefix},
      {"factores", {}, {"Factores Integrales", "Calificacion de Factores"}, Tier::Prefix},
      {"calif", {}, {"Calificacion de Factores", "De Calificacion"}, Tier::Prefix},
      // Words in any order, each the beginning of a word.
      {"analisis preparacion", {}, {"Preparacion del Analisis"}, Tier::Words},
      {"ayu gen", {}, {"Generar Ayuda sobre..."}, Tier::Words},
      // Initials, and beginnings of words run together.
      {"pda", {}, {"Preparacion del Analisis"}, Tier::Initials},
      {"prepanal", {}, {"Preparacion del Analisis"}, Tier::Initials},
      {"bas", {}, {"Buscar Ayuda sobre..."}, Tier::Initials},
      {"fi", {}, {"Factores Integrales"}, Tier::Initials},
      // Inside words, then letters in order.
      {"ficio", {}, {"Oficios"}, Tier::Contains},
      {"empdos", {}, {"Empleados"}, Tier::Scattered},
      // Aliases match like the text, words in any order too.
      {"nomina", {}, {"Preparacion del Analisis"}, Tier::Prefix},
      {"salarios nómina", {}, {"Preparacion del Analisis"}, Tier::Words},
      // Ties within a tier: the shorter text, unless the user favours the other.
      {"de", {}, {"De Preparacion", "De Calificacion"}, Tier::Prefix},
      {"de", {"pelun:slcansf"}, {"De Calificacion", "De Preparacion"}, Tier::Prefix},
      // Nothing typed: the favoured first, each once, in their order; then the rest.
      {"",
       {"BRASK:BRWOFN", "PELUN:BRWANS", "NO:SUCH", "BRASK:BRWOFN"},
       {"Niveles", "Preparacion del Analisis", "Modulo de Administracion"},
       Tier::None},
      {"   ", {}, {"Modulo de Administracion", "Calificacion de Factores"}, Tier::None},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(std::string("query '") + c.query + "'");
    const auto hits = index.rank(c.query, 10, c.favoured);
    ASSERT_GE(hits.size(), c.first.size());
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(index.option(hits[i].option).text, c.first[i]) << "row " << i + 1;
    EXPECT_EQ(hits[0].tier, c.tier);
  }
}

TEST(OptionIndex, MatchesNothingItShouldNot) {
  const cl::OptionIndex index(Catalogue());
  for (const char* query : {"xyz", "oficios niveles", "zz top", "ayuda ayuda sobre x"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(index.rank(query, 10).empty());
  }
}

TEST(OptionIndex, KeepsToTheLimitAndFindsKeys) {
  const cl::OptionIndex index(Catalogue());
  EXPECT_EQ(index.rank("a", 3).size(), 3u);
  EXPECT_TRUE(index.rank("a", 0).empty());
  EXPECT_EQ(index.rank("", 30).size(), index.size());
  EXPECT_EQ(index.option(index.find("Pelun:BrwANS")).text, "Preparacion del Analisis");
  EXPECT_EQ(index.find("PELUN"), index.size());
  EXPECT_TRUE(cl::OptionIndex().rank("", 10).empty());
}

TEST(SearchFold, FoldsAccentsCaseAndLatin1) {
  EXPECT_EQ(cl::SearchFold("Análisis   "), "analisis");
  EXPECT_EQ(cl::SearchFold("N\xd3MINA"), "nomina");  // Latin-1, one byte a character
  EXPECT_EQ(cl::SearchFold(" Ayuda"), " ayuda");     // leading spaces stay
}

}  // namespace
