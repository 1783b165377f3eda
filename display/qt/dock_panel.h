// A docking window's panel: a dock widget of the main window that follows the
// runtime's allowed and current positions (1 left, 2 top, 4 right, 8 bottom,
// 16 floating) and never closes by itself: the window's own controls put it away.
#pragma once

#include <QDockWidget>
#include <QMainWindow>
#include <cstdint>

#include "runtime/window.h"

namespace qtd {

class PanelDock final : public QDockWidget {
 public:
  explicit PanelDock(QMainWindow* main);

  // Follows the snapshot's docking when it changed since the last call, or when the
  // panel is shown again after being hidden; in between, where the user drags the
  // panel is the user's.
  void follow(const rt::WindowSnapshot& s, bool reappears);

 protected:
  // A floating panel passes its status messages on to the main window's status bar.
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QMainWindow* main_;
  int32_t allowed_ = -1, current_ = -1;
};

Qt::DockWidgetAreas dock_areas(int32_t positions);
Qt::DockWidgetArea dock_area(int32_t position);

}  // namespace qtd
