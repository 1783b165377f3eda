// The window's toolbar object: it routes toolbar buttons to the window manager.
// This application's windows carry no toolbar buttons, so it only records which
// window manager it serves.
#pragma once

namespace cl {

class WindowManager;

class ToolbarClass {
 public:
  void Init(WindowManager* manager) { manager_ = manager; }
  WindowManager* manager() const { return manager_; }

 private:
  WindowManager* manager_ = nullptr;
};

}  // namespace cl
