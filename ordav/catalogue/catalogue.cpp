#include "ordav/catalogue/catalogue.h"

#include <cstdlib>

#include "ordav/services/security.h"

namespace Ordav {

namespace {

struct Entry {
  const char* text;
  const char* key;
  int32_t level;
};

// Rows 4 to 17: the salary-analysis branch below its root.
constexpr Entry kAnalysisEntries[] = {
    {"Transacciones", "?TransaccionesAnalisis", 2},
    {"Calificacion de Factores", "Pelun:BrwANSF", 3},
    {"Analisis", "Pelun:WinAnalisis", 3},
    {"Consultas", "?Consultas", 2},
    {"De Preparacion", "Pelun:SlcANS", 3},
    {"De Calificacion", "Pelun:SlcANSF", 3},
    {"Empleados", "Fesh:SlcEMP", 3},
    {"Informes", "?Informes", 2},
    {"Registro", "?Registro", 2},
    {"Preparacion del Analisis", "Pelun:BrwANS", 3},
    {"Factores Integrales", "Pelun:BrwLMT", 3},
    {"Oficios", "Brask:BrwOFI", 3},
    {"Niveles", "Brask:BrwOFN", 3},
    {"Ayuda", "Zefra:Frame", 2},
};

// Rows 19 to 21: the help branch's entries.
constexpr Entry kHelpEntries[] = {
    {"Registro", "Hiln:BrwTHY", 2},
    {"Buscar Ayuda sobre...", "Hiln:TreeAyuda", 2},
    {"Generar Ayuda sobre...", "Hiln:GenAyuda", 2},
};

void SetKey(QPRC& row, std::string_view key) { row.PROCEDIMIENTO = rt::upper(key); }

}  // namespace

void AddIfPermitted(TreeAppState& st) {
  if (services::MayRun(st.row().PROCEDIMIENTO.clipped()) != 0) st.queue().add();
}

void AddAdminBranch(TreeAppState& st) {
  QPRC& row = st.row();
  SetKey(row, "Jorap");
  if (services::MayRun(row.PROCEDIMIENTO.clipped()) == 0) return;

  row.MODULO = "Administracion";
  row.TEXTO = "Administracion";
  SetKey(row, "Jorap");
  row.PROCESO = "";
  row.LEVEL = 1;
  AddIfPermitted(st);

  row.TEXTO = "Modulo de Administracion";
  SetKey(row, "Jorap:TreeApp");
  row.PROCESO = "";
  row.LEVEL = 2;
  AddIfPermitted(st);
}

void AddAnalysisBranch(TreeAppState& st) {
  QPRC& row = st.row();
  row.MODULO = "Analisis";
  row.TEXTO = "Corvena";
  SetKey(row, "?Analisis");
  row.PROCESO = "TUV";
  row.LEVEL = -1;
  st.queue().add();
  for (const Entry& e : kAnalysisEntries) {
    row.TEXTO = e.text;
    SetKey(row, e.key);
    row.LEVEL = e.level;
    st.queue().add();
  }
}

void AddHelpBranch(TreeAppState& st) {
  QPRC& row = st.row();
  row.MODULO = "Ayuda";
  row.TEXTO = "Ayuda";
  row.LEVEL = -1;
  SetKey(row, "AyudasdelSistema");
  row.PROCESO = "KX";
  AddIfPermitted(st);
  for (const Entry& e : kHelpEntries) {
    row.TEXTO = e.text;
    row.LEVEL = e.level;
    SetKey(row, e.key);
    row.PROCESO = "KX";
    AddIfPermitted(st);
  }
}

void SetRowColours(TreeAppState& st) {
  QPRC& row = st.row();
  row.NORMALFG = kNormalFg;
  row.NORMALBG = kNormalBg;
  row.SELECTEDFG = kSelectedFg;
  row.SELECTEDBG = kSelectedBg;
}

void NumberRows(TreeAppState& st) {
  TreeQueue& q = st.queue();
  const int32_t n = q.records();
  for (int32_t i = 1; i <= n; ++i) {
    q.get(i);
    st.row().ORDEN = rt::format_number(i, "@n03");
    SetRowColours(st);
    q.put();
  }
}

void BuildCatalogue(TreeAppState& st) {
  AddAdminBranch(st);
  AddAnalysisBranch(st);
  AddHelpBranch(st);
  NumberRows(st);
}

void CollapseAll(TreeAppState& st) {
  TreeQueue& q = st.queue();
  const int32_t n = q.records();
  for (int32_t i = 1; i <= n; ++i) {
    int32_t next_depth = 0;
    if (q.get(i + 1)) next_depth = std::abs(st.row().LEVEL);
    q.get(i);
    const int32_t depth = std::abs(st.row().LEVEL);
    st.row().LEVEL = depth >= next_depth ? depth : -depth;
    q.put();
  }
  ShowFromFirstRow(st);
}

void ExpandAll(TreeAppState& st) {
  TreeQueue& q = st.queue();
  const int32_t n = q.records();
  for (int32_t i = 1; i <= n; ++i) {
    q.get(i);
    st.row().LEVEL = std::abs(st.row().LEVEL);
    q.put();
  }
}

void ShowFromFirstRow(TreeAppState& st) {
  st.loc.ROW = 1;
  st.queue().get(1);
  if (st.window) st.window->display();
}

}  // namespace Ordav
