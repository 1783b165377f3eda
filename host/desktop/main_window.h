// The application's main window: the work area where started procedures' windows
// appear as sub-windows, the navigation panel docked at its edge, a status bar that
// shows what the application's first thread is told, and the menu entry that brings
// the panel back after it was put away.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <functional>

namespace host {

class MainWindow final : public QMainWindow {
 public:
  explicit MainWindow(const QString& title);

  QMdiArea* area() const { return area_; }
  QLabel* notice() const { return notice_; }
  QAction* show_panel_action() const { return show_panel_; }
  void show_notice(const QString& text);

  std::function<void()> on_show_panel;
  // Runs when the user closes the main window, before it closes.
  std::function<void()> on_close_requested;

 protected:
  QMenu* createPopupMenu() override { return nullptr; }  // the panel has no hide toggle
  void closeEvent(QCloseEvent* event) override;

 private:
  QMdiArea* area_;
  QLabel* notice_;
  QAction* show_panel_;
  bool closing_ = false;
};

}  // namespace host
