// What the navigation panel and the programs around it agree on: the notifications
// its thread sends to the host's main thread, the stack its threads are started
// with, the field numbers of its tree window and the widths of the texts a host
// types into it. The module, both hosts and the tests spell these only from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu/catalogue.h"
#include "runtime/thread.h"

namespace Ordav {

// NOTIFY codes the panel's thread sends to rt::kMainThread.
namespace notice {
// The tree window is open and shown; the parameter is 0.
inline constexpr int32_t Opened = 1;
// The tree window hid itself; the parameter is the thread it started, 0 for none.
inline constexpr int32_t Hidden = 2;
}  // namespace notice

// The stack START is asked for, for TreeApp and for every procedure the tree starts
// (the runtime raises it to rt::kStackFloor).
inline constexpr std::size_t kStartStack = menu::kStartStack;

// The tree window's controls by field number, in the order its description
// declares them.
namespace Field {
inline constexpr int32_t BUTTON1 = 1;    // "Definidos por Usuario": starts Dulvo:BrwBAT
inline constexpr int32_t LIST1 = 2;      // the tree list
inline constexpr int32_t SHEET1 = 3;     // the sheet around the search tab
inline constexpr int32_t TAB1 = 4;       // the search tab
inline constexpr int32_t LIST2 = 5;      // the drop-down list of the tree's rows
inline constexpr int32_t LOC_EXACT = 6;  // ?LOC:EXACT, the exact-match check box
inline constexpr int32_t LOC_FIND = 7;   // ?LOC:FIND, the find box
inline constexpr int32_t BUTTON7 = 8;    // "&Expandir Todo"
inline constexpr int32_t BUTTON4 = 9;    // the arrow: hides the panel
inline constexpr int32_t BUTTON8 = 10;   // "Contraer Todo"
}  // namespace Field

// The find box holds LOC:FIND, this many characters.
inline constexpr std::size_t kFindWidth = 255;

}  // namespace Ordav
