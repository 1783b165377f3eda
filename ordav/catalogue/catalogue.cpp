#include "ordav/catalogue/catalogue.h"

#include <cstdlib>

#include "menu/catalogue.h"
#include "ordav/services/security.h"

namespace Ordav {

namespace {

void SetKey(QPRC& row, std::string_view key) { row.PROCEDIMIENTO = rt::upper(key); }

// The branch test: the gate's key goes into the record buffer and is asked about.
bool GateOpen(TreeAppState& st, const menu::Branch& branch) {
  QPRC& row = st.row();
  SetKey(row, branch.gate);
  return services::MayRun(row.PROCEDIMIENTO.clipped()) != 0;
}

// One row of the table into the record buffer, then appended: asked rows only when
// the security service permits them. Only the row's own fields are written, so a
// refused row's values stay in the buffer until the next row overwrites them.
void AddRow(TreeAppState& st, const menu::Branch& branch, const menu::Row& entry) {
  QPRC& row = st.row();
  row.MODULO = branch.module;
  row.TEXTO = entry.text;
  SetKey(row, entry.key);
  row.PROCESO = branch.process;
  row.LEVEL = entry.level;
  if (entry.asked)
    AddIfPermitted(st);
  else
    st.queue().add();
}

void AddBranch(TreeAppState& st, const menu::Branch& branch) {
  menu::WalkBranch(
      branch, [&](const menu::Branch& b) { return GateOpen(st, b); },
      [&](const menu::Branch& b, const menu::Row& entry) { AddRow(st, b, entry); });
}

}  // namespace

void AddIfPermitted(TreeAppState& st) {
  if (services::MayRun(st.row().PROCEDIMIENTO.clipped()) != 0) st.queue().add();
}

void AddAdminBranch(TreeAppState& st) { AddBranch(st, menu::kAdministration); }
void AddAnalysisBranch(TreeAppState& st) { AddBranch(st, menu::kAnalysis); }
void AddHelpBranch(TreeAppState& st) { AddBranch(st, menu::kHelp); }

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
    st.row().ORDEN = rt::format_number(i, menu::kOrderPicture);
    SetRowColours(st);
    q.put();
  }
}

void BuildCatalogue(TreeAppState& st) {
  for (const menu::Branch* branch : menu::kBranches) AddBranch(st, *branch);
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
