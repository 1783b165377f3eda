// The catalogue as the security service shapes it, and expand/collapse on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "ordav/catalogue/catalogue.h"
#include "runtime/trace.h"

namespace {

using Ordav::TreeAppState;

// Builds the catalogue under a chosen set of refusals and compares the rows, the questions asked
// on the way and the levels after expanding or collapsing. Build() fills the queue of `st`;
// Texts() and Levels() then read that queue, while Asked() reads the trace. LEVEL carries two
// things: its magnitude is the depth of the row, and a negative sign marks the node as closed. The
// policy is shared by the process, so it is reset on both sides of a case.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    Rundel::reset_session();
    Kevo55::policy::reset();
    Kevo::USUARIO.set(rt::CString<31>("ana"));
    Kevo::APLICACION.set(rt::FString<12>("CORVENA"));
  }
  void TearDown() override { Kevo55::policy::reset(); }

  // The refusals must be in place before the catalogue is built, since the questions are asked
  // during the build. A key not listed stays permitted after the reset in SetUp(). Clearing the
  // recorder leaves Asked() with the questions of this build alone.
  void Build(const std::vector<std::string>& denied) {
    for (const auto& key : denied) Kevo55::policy::permit(key, false);
    recorder.clear();
    Ordav::BuildCatalogue(st);
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& r : st.queue().rows()) out.emplace_back(r.TEXTO.clipped());
    return out;
  }
  std::vector<int32_t> Levels() {
    std::vector<int32_t> out;
    // The unary plus turns the field into a plain value, so push_back does not bind a reference to
    // the row's own field.
    for (const auto& r : st.queue().rows()) out.push_back(+r.LEVEL);
    return out;
  }
  // Gives the keys in the order they were asked, with repeats kept: a key asked twice appears
  // twice, and the expected lists rely on that.
  std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (const auto& r : recorder.of("O_VERIFI")) out.push_back(r["procedure"]);
    return out;
  }

  rt::trace::Recorder recorder;
  TreeAppState st;
};

// These fifteen rows are in the result of every filter case, and none of their keys is in a list
// of expected questions: the refusals tried here leave them untouched.
const std::vector<std::string> kAnalysis = {"Corvena",
                                            "Transacciones",
                                            "Calificacion de Factores",
                                            "Analisis",
                                            "Consultas",
                                            "De Preparacion",
                                            "De Calificacion",
                                            "Empleados",
                                            "Informes",
                                            "Registro",
                                            "Preparacion del Analisis",
                                            "Factores Integrales",
                                            "Oficios",
                                            "Niveles",
                                            "Ayuda"};

// Concatenates in the order given, which is the order of the rows. With everything permitted that
// is 2 + 15 + 4 = 21 texts.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Catalogue, EverythingPermittedGivesTheWholeTableInOrder) {
  Build({});
  struct Row {
    const char* text;
    int32_t level;
    const char* key;
    const char* proceso;
    const char* modulo;
  };
  // As built, "Corvena" and "Ayuda" are closed at -1 while "Administracion" is open at 1. Groups
  // such as "Consultas" still hold a positive 2 although they have entries; they turn negative
  // only through CollapseAll.
  const Row expected[] = {
      {"Administracion", 1, "JORAP", "", "Administracion"},
      {"Modulo de Administracion", 2, "JORAP:TREEAPP", "", "Administracion"},
      {"Corvena", -1, "?ANALISIS", "TUV", "Analisis"},
      {"Transacciones", 2, "?TRANSACCIONESANALISIS", "TUV", "Analisis"},
      {"Calificacion de Factores", 3, "PELUN:BRWANSF", "TUV", "Analisis"},
      {"Analisis", 3, "PELUN:WINANALISIS", "TUV", "Analisis"},
      {"Consultas", 2, "?CONSULTAS", "TUV", "Analisis"},
      {"De Preparacion", 3, "PELUN:SLCANS", "TUV", "Analisis"},
      {"De Calificacion", 3, "PELUN:SLCANSF", "TUV", "Analisis"},
      {"Empleados", 3, "FESH:SLCEMP", "TUV", "Analisis"},
      {"Informes", 2, "?INFORMES", "TUV", "Analisis"},
      {"Registro", 2, "?REGISTRO", "TUV", "Analisis"},
      {"Preparacion del Analisis", 3, "PELUN:BRWANS", "TUV", "Analisis"},
      {"Factores Integrales", 3, "PELUN:BRWLMT", "TUV", "Analisis"},
      {"Oficios", 3, "BRASK:BRWOFI", "TUV", "Analisis"},
      {"Niveles", 3, "BRASK:BRWOFN", "TUV", "Analisis"},
      {"Ayuda", 2, "ZEFRA:FRAME", "TUV", "Analisis"},
      {"Ayuda", -1, "AYUDASDELSISTEMA", "KX", "Ayuda"},
      {"Registro", 2, "HILN:BRWTHY", "KX", "Ayuda"},
      {"Buscar Ayuda sobre...", 2, "HILN:TREEAYUDA", "KX", "Ayuda"},
      {"Generar Ayuda sobre...", 2, "HILN:GENAYUDA", "KX", "Ayuda"},
  };
  ASSERT_EQ(st.queue().records(), 21);
  for (int32_t i = 1; i <= 21; ++i) {
    SCOPED_TRACE(i);
    const Ordav::QPRC& r = st.queue().row(i);
    // Queue rows count from 1 and the array from 0, hence the i - 1.
    const Row& e = expected[i - 1];
    EXPECT_EQ(r.TEXTO.clipped(), e.text);
    EXPECT_EQ(+r.LEVEL, e.level);
    EXPECT_EQ(r.PROCEDIMIENTO.clipped(), e.key);
    EXPECT_EQ(r.PROCESO.clipped(), e.proceso);
    EXPECT_EQ(r.MODULO.clipped(), e.modulo);
    // ORDEN is the row's position as three digits with leading zeros, so row 1 holds "001" and row
    // 21 holds "021".
    EXPECT_EQ(r.ORDEN.view(), rt::format_number(i, "@n03"));
    EXPECT_EQ(+r.NORMALFG, 0);
    EXPECT_EQ(+r.NORMALBG, -1);
    EXPECT_EQ(+r.SELECTEDFG, 0xFFFFFF);
    EXPECT_EQ(+r.SELECTEDBG, 0x2FAAFB);
    EXPECT_EQ(+r.ICONO, 0);
    EXPECT_EQ(+r.BOTON, 0);
  }
  EXPECT_EQ(st.queue().row(1).ORDEN.view(), "001");
  EXPECT_EQ(st.queue().row(21).ORDEN.view(), "021");
  // The buffer ends on a copy of the last row.
  EXPECT_EQ(st.row().TEXTO.clipped(), "Generar Ayuda sobre...");
}

TEST_F(Catalogue, SecurityQuestionsGoOutWithTheSessionAsStored) {
  Build({});
  const auto asked = recorder.of("O_VERIFI");
  // The loop below would pass on an empty list without checking anything.
  ASSERT_FALSE(asked.empty());
  for (const auto& r : asked) {
    EXPECT_EQ(r["user"], "ana");
    EXPECT_EQ(r["application"], "CORVENA     ");  // all twelve characters
  }
}

// One set of refusals with the rows and the questions it must lead to. `asked` includes keys that
// were refused, because a refusal is the answer to a question.
struct FilterCase {
  const char* name;
  std::vector<std::string> denied;
  std::vector<std::string> texts;
  std::vector<std::string> asked;
};

class CatalogueFilter : public Catalogue, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(CatalogueFilter, RowsAndQuestions) {
  const FilterCase& c = GetParam();
  Build(c.denied);
  EXPECT_EQ(Texts(), c.texts);
  EXPECT_EQ(Asked(), c.asked);
  // Whatever was left out, the numbering follows the rows that are there.
  for (int32_t i = 1; i <= st.queue().records(); ++i)
    EXPECT_EQ(st.queue().row(i).ORDEN.view(), rt::format_number(i, "@n03"));
}

const std::vector<std::string> kHelp = {"Ayuda", "Registro", "Buscar Ayuda sobre...",
                                        "Generar Ayuda sobre..."};
// "JORAP" is asked twice when it is granted, and the entry below it after that. When it is
// refused, it is asked once and the entry is not asked at all, which is why those cases expect
// {"JORAP"} followed by kHelpAsked.
const std::vector<std::string> kAllAsked = {
    "JORAP",       "JORAP",          "JORAP:TREEAPP", "AYUDASDELSISTEMA",
    "HILN:BRWTHY", "HILN:TREEAYUDA", "HILN:GENAYUDA"};
// The help keys are asked one by one whatever the answers: refusing the root does not spare the
// questions for its entries.
const std::vector<std::string> kHelpAsked = {"AYUDASDELSISTEMA", "HILN:BRWTHY", "HILN:TREEAYUDA",
                                             "HILN:GENAYUDA"};

// Refusing a branch key takes its entry along, but refusing the entry alone leaves
// "Administracion" as a row without children. The help rows are independent of each other, so each
// refusal removes just its own row. Keys match without regard to case or trailing spaces, as
// "jorap  " shows. The last argument names each test after its case, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Permissions, CatalogueFilter,
    ::testing::Values(
        FilterCase{"AllPermitted",
                   {},
                   Join({{"Administracion", "Modulo de Administracion"}, kAnalysis, kHelp}),
                   kAllAsked},
        FilterCase{
            "BranchRefused", {"Jorap"}, Join({kAnalysis, kHelp}), Join({{"JORAP"}, kHelpAsked})},
        FilterCase{"BranchKeyMatchedIgnoringCase",
                   {"jorap  "},
                   Join({kAnalysis, kHelp}),
                   Join({{"JORAP"}, kHelpAsked})},
        FilterCase{"AdminEntryRefused",
                   {"Jorap:TreeApp"},
                   Join({{"Administracion"}, kAnalysis, kHelp}),
                   kAllAsked},
        FilterCase{"HelpRootRefused",
                   {"AyudasdelSistema"},
                   Join({{"Administracion", "Modulo de Administracion"},
                         kAnalysis,
                         {"Registro", "Buscar Ayuda sobre...", "Generar Ayuda sobre..."}}),
                   kAllAsked},
        FilterCase{"OneHelpEntryRefused",
                   {"Hiln:TreeAyuda"},
                   Join({{"Administracion", "Modulo de Administracion"},
                         kAnalysis,
                         {"Ayuda", "Registro", "Generar Ayuda sobre..."}}),
                   kAllAsked},
        FilterCase{"AllHelpRefused",
                   {"AyudasdelSistema", "Hiln:BrwTHY", "Hiln:TreeAyuda", "Hiln:GenAyuda"},
                   Join({{"Administracion", "Modulo de Administracion"}, kAnalysis}),
                   kAllAsked},
        FilterCase{"NothingOptionalPermitted",
                   {"Jorap", "AyudasdelSistema", "Hiln:BrwTHY", "Hiln:TreeAyuda", "Hiln:GenAyuda"},
                   kAnalysis,
                   Join({{"JORAP"}, kHelpAsked})}),
    [](const auto& p) { return std::string(p.param.name); });

// One refusal takes the 21 rows to 20: 1 and 2 are administration, 3 to 17 analysis, and 18 to 20
// the help entries. By depth alone these level 2 rows now hang under "Corvena", yet MODULO and
// PROCESO still mark them as help.
TEST_F(Catalogue, RefusedHelpRootLeavesEntriesAsHelpRowsUnderCorvena) {
  Build({"AyudasdelSistema"});
  ASSERT_EQ(st.queue().records(), 20);
  EXPECT_EQ(st.queue().row(17).TEXTO.clipped(), "Ayuda");
  EXPECT_EQ(st.queue().row(17).MODULO.clipped(), "Analisis");
  for (int32_t i = 18; i <= 20; ++i) {
    EXPECT_EQ(st.queue().row(i).MODULO.clipped(), "Ayuda");
    EXPECT_EQ(st.queue().row(i).PROCESO.clipped(), "KX");
    EXPECT_EQ(+st.queue().row(i).LEVEL, 2);
  }
}

// Only the help keys are refused here, so the two administration rows stay in front of the fifteen
// analysis rows and the last one is number 2 + 15 = 17.
TEST_F(Catalogue, WithoutAdministrationTheLastAnalysisRowIsNumbered015Or017) {
  Build({"AyudasdelSistema", "Hiln:BrwTHY", "Hiln:TreeAyuda", "Hiln:GenAyuda"});
  EXPECT_EQ(st.queue().row(st.queue().records()).ORDEN.view(), "017");
  EXPECT_EQ(st.queue().row(st.queue().records()).PROCEDIMIENTO.clipped(), "ZEFRA:FRAME");
}

// Expand and collapse.

const std::vector<int32_t> kCollapsed21 = {-1, 2, -1, -2, 3, 3, -2, 3, 3, 3, 2,
                                           -2, 3, 3,  3,  3, 2, -1, 2, 2, 2};
// The same levels as kCollapsed21 without its first two rows, the administration branch.
const std::vector<int32_t> kCollapsed19 = {-1, -2, 3, 3, -2, 3,  3, 3, 2, -2,
                                           3,  3,  3, 3, 2,  -1, 2, 2, 2};
// The same depths as kCollapsed21 with every sign positive.
const std::vector<int32_t> kExpanded21 = {1, 2, 1, 2, 3, 3, 2, 3, 3, 3, 2,
                                          2, 3, 3, 3, 3, 2, 1, 2, 2, 2};

// A row is closed when the row after it is deeper. "Consultas" at 2 is followed by a 3 and becomes
// -2; "Informes" at 2 is followed by another 2 and stays positive, as does the last row, which has
// none after it.
TEST_F(Catalogue, CollapseAllClosesEveryNodeWithChildren) {
  Build({});
  // Any row but the first would do: the 1 expected below must come from CollapseAll. Likewise the
  // buffer still holds the last row after the build, so finding "Administracion" in it shows a
  // fresh fetch.
  st.loc.ROW = 7;
  Ordav::CollapseAll(st);
  EXPECT_EQ(Levels(), kCollapsed21);
  EXPECT_EQ(st.loc.ROW, 1);
  EXPECT_EQ(st.row().TEXTO.clipped(), "Administracion");  // row 1 fetched
}

TEST_F(Catalogue, CollapseAllWithoutAdministration) {
  Build({"Jorap"});
  Ordav::CollapseAll(st);
  EXPECT_EQ(Levels(), kCollapsed19);
}

TEST_F(Catalogue, ExpandAllOpensEveryRowAndCollapseRestoresTheStart) {
  Build({});
  Ordav::CollapseAll(st);
  Ordav::ExpandAll(st);
  EXPECT_EQ(Levels(), kExpanded21);
  // A user who opened single nodes, then pressed collapse, gets the opening state back.
  st.queue().row_mut(3).LEVEL = 1;  // "Corvena"
  st.queue().row_mut(7).LEVEL = 2;  // "Consultas"
  Ordav::CollapseAll(st);
  EXPECT_EQ(Levels(), kCollapsed21);
}

TEST_F(Catalogue, CollapseDependsOnlyOnDepths) {
  Build({});
  // Whatever signs the rows hold, the outcome is the same.
  for (int32_t i = 1; i <= st.queue().records(); i += 2) st.queue().row_mut(i).LEVEL *= -1;
  // Every odd row has had its sign turned, so row 1 now holds -1 and row 3 holds 1. The result
  // matches only if the depth is taken from the magnitude and the old sign is ignored.
  Ordav::CollapseAll(st);
  EXPECT_EQ(Levels(), kCollapsed21);
}

}  // namespace
