// The menu catalogue: the fixed options of the three branches, filtered by the
// security service as they are appended, then numbered and coloured.
//
// Every routine writes into the tree queue's one record buffer and appends it; none
// clears it. A field a row does not set keeps the previous row's value, which is how
// PROCESO and MODULO reach the later rows of each branch.
#pragma once

#include "ordav/state/tree_app_state.h"

namespace Ordav {

void BuildCatalogue(TreeAppState& st);
void AddAdminBranch(TreeAppState& st);
void AddAnalysisBranch(TreeAppState& st);
void AddHelpBranch(TreeAppState& st);
void AddIfPermitted(TreeAppState& st);
void SetRowColours(TreeAppState& st);
void NumberRows(TreeAppState& st);

// Colours of every row: black on the list's background, white on orange selected.
inline constexpr int32_t kNormalFg = 0;
inline constexpr int32_t kNormalBg = -1;
inline constexpr int32_t kSelectedFg = 0xFFFFFF;
inline constexpr int32_t kSelectedBg = 0x2FAAFB;

// Expand and collapse: only the sign of LEVEL ever changes.
void CollapseAll(TreeAppState& st);
void ExpandAll(TreeAppState& st);
void ShowFromFirstRow(TreeAppState& st);

}  // namespace Ordav
