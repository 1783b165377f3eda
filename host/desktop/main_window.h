// The application's main window: the work area where started procedures' windows
// appear as sub-windows, the navigation panel docked at its edge, a status bar that
// shows what the application's first thread is told, and the menu entry that brings
// the panel back after it was put away.
//
// The keyboard reaches every window: Ctrl+Tab and Ctrl+Shift+Tab go round the panel
// and the open procedure windows, F6 goes to the panel, and the Ventanas menu lists
// the open windows to pick from.
#pragma once

#include <QDockWidget>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <functional>
#include <vector>

namespace host {

// The application's icon at every size it was drawn for; empty when not installed.
QIcon application_icon();

class MainWindow final : public QMainWindow {
 public:
  explicit MainWindow(const QString& title);

  QMdiArea* area() const { return area_; }
  QLabel* notice() const { return notice_; }
  QAction* show_panel_action() const { return show_panel_; }
  QAction* go_to_action() const { return go_to_; }
  void show_notice(const QString& text);

  // The windows the keyboard goes round, in order: the panel when it shows, then the
  // work area's windows in the order they opened.
  std::vector<QWidget*> open_windows() const;
  // The one of open_windows() that holds the focus; null if none.
  QWidget* current_window() const;
  // Where the focus lands in a window the keyboard goes to.
  enum class Entry { Remembered, First, Last };
  // Brings `window` (one of open_windows()) forward and gives it the focus: to the
  // control that had it last, or the first or last that takes it.
  void go_to(QWidget* window, Entry entry = Entry::Remembered);
  // The next (or, with `back`, the previous) open window.
  void cycle(bool back, Entry entry = Entry::Remembered);
  // Focuses the panel; asks for it to be shown first when it is put away.
  void focus_panel();
  // Another start of the program asked for this one: the window comes back from the
  // task bar and to the front with the focus, or the box in front of it does (the
  // sign-in, a question).
  void come_forward();

  // Sizes the window to its designed size, or less where the screen is smaller, so
  // that its title and status bar stay on the screen; centred on it.
  void fit_to_screen();

  // Closes the procedure window the keyboard is in (Ventanas > Cerrar la ventana,
  // Ctrl+W; Escape does the same from inside it).
  void close_current();

  std::function<void()> on_show_panel;
  // The security store in use, for Acerca de Corvena (never with a password).
  std::function<QString()> store_in_use;
  // "Ir a…": opens the palette of options (Ctrl+Shift+P, from anywhere in the application).
  std::function<void()> on_go_to;
  // Runs when the user closes the main window, before it closes.
  std::function<void()> on_close_requested;

 protected:
  QMenu* createPopupMenu() override { return nullptr; }  // the panel has no hide toggle
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QDockWidget* panel_dock() const;
  static std::vector<QWidget*> tab_chain(QWidget* window);
  // Tab past the last control of a window goes on to the next window, Shift+Tab
  // before the first to the previous one; true when it did.
  bool tab_onward(bool back);
  void list_windows(QMenu* menu);

  QMdiArea* area_;
  QLabel* notice_;
  QAction* show_panel_;
  QAction* go_to_;
  std::vector<QAction*> listed_;
  bool closing_ = false;
  bool focus_when_shown_ = false;
  bool icon_set_ = false;
};

}  // namespace host
