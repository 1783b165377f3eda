// TreeWindowManager: the tree window's behaviour on top of the class library's
// window manager. Each override calls the base method and adds this window's
// handling; every method reaches the TreeApp call's state through `st`.
#pragma once

#include "classlib/toolbar_class.h"
#include "classlib/window_manager.h"
#include "ordav/state/tree_app_state.h"

namespace Ordav {

class TreeWindowManager : public cl::WindowManager {
 public:
  TreeWindowManager(TreeAppState& state, cl::ToolbarClass& toolbar)
      : st(state), toolbar_(toolbar) {}

  using cl::WindowManager::Run;
  uint8_t Init() override;
  uint8_t Kill() override;
  uint8_t Run(uint16_t number, uint8_t request) override;
  uint8_t TakeAccepted() override;
  uint8_t TakeNewSelection() override;
  uint8_t TakeWindowEvent() override;

  TreeAppState& st;

 private:
  void ApplyControlSecurity();
  uint8_t TreeAccepted();
  void DropDownAccepted();
  void ShowOnRequest();
  void FitTreeToWindow();
  void SendFrameName();
  uint8_t AskToDefineSecurity();

  cl::ToolbarClass& toolbar_;
};

// The find box's search over the tree queue (see search.cpp).
void SearchTree(TreeAppState& st);

}  // namespace Ordav
