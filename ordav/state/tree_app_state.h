// The state one call of TreeApp owns: the tree queue, the LOC: values, the security
// lists and the window. The routines that fill, shape, search and launch from the
// tree all work on this one object, as the nested routines of one procedure would.
#pragma once

#include <cstdint>
#include <memory>

#include "interfaces/panel.h"
#include "interfaces/qprc.h"
#include "modules/kevo55/kevo55.h"
#include "runtime/fixed_text.h"
#include "runtime/queue.h"
#include "runtime/window.h"

namespace Ordav {

// Runtime properties whose effect is left to the runtime; stored and reported.
namespace prop {
inline constexpr int32_t AfterAccept = 0x7C86;
inline constexpr int32_t TreeListSetting = 0x7CFD;
inline constexpr int32_t ShownOnRequest = 0x7C97;
}  // namespace prop

struct LocalValues {
  rt::FString<kFindWidth> FIND;
  uint8_t EXACT = 0;
  int32_t ROW = 0;
  int32_t CHOICE = 0;
  int32_t THREAD = 0;
  uint8_t NOTFOUND = 0;
  rt::FString<1> HIDETREE;
  rt::FString<255> PROCNAME;
  uint8_t RIGHTS = 0;
  rt::FString<1> CONTROLSEC;
  struct {
    rt::FString<1> SCCNOEJEC;
    rt::FString<1> SCCVER;
  } SCC;
};

using ControlList = rt::Queue<Kevo55::KevoQUEUECTL>;
using FieldList = rt::Queue<Kevo55::KevoQUEUECMP>;

struct TreeAppState {
  std::unique_ptr<TreeQueue> tree = std::make_unique<TreeQueue>();
  LocalValues loc;
  std::unique_ptr<ControlList> controls = std::make_unique<ControlList>();
  std::unique_ptr<FieldList> fields = std::make_unique<FieldList>();
  std::unique_ptr<rt::Window> window;
  // Set by a Yes to "continue from the beginning": the search it brings about starts
  // at row 1 itself rather than after the chosen row.
  bool search_from_top = false;

  TreeQueue& queue() { return *tree; }           // the tree queue QPRC
  Ordav::QPRC& row() { return tree->buffer(); }  // the tree queue's one record buffer
};

}  // namespace Ordav
