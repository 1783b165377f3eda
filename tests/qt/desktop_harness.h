// One desktop host for a whole test program: the module loaded and initialised once,
// and a fresh navigation panel for every test, opened under that test's session.
#pragma once

#include <QDockWidget>
#include <QString>
#include <QTemporaryDir>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "display/qt/tree_list.h"
#include "display/qt/window_view.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/session.h"
#include "security/store.h"

namespace host {
class StoreSignIn;
}

// A new store at `address` (cheap hashes) with its first administrator "admin" of ADM
// for the application CORVENA ("2.5") and the group OPER ("Operadores"); the caller
// adds the rest.
std::unique_ptr<sec::Store> make_test_store(const std::string& address,
                                            const std::string& admin_password,
                                            const sec::Actor& actor);

// The widget with the keyboard focus, and a key pressed there (where nothing has the
// focus, in the active window), as a person's keyboard does.
QWidget* focused();
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier);

class QTableWidget;
// Moves a table's current cell from the keyboard: Ctrl+Home, then Down and Right.
// True once it is there.
bool move_to_cell(QTableWidget* table, int row, int column);

class DesktopHarness {
 public:
  // With `layout_file`, the desktop remembers its layout there, as a person's run does.
  explicit DesktopHarness(const QString& layout_file = {});
  ~DesktopHarness();

  // Applies `session`, starts a panel and waits until it has opened and settled.
  // False when it did not open.
  bool open_panel(const host::Session& session = {});
  // Closes every window and waits for their threads to end.
  void close_windows();
  // Shows `sign_in`'s window, types `user` and `password` into it as a person does
  // and waits until the panel has opened for them and settled. False when it did not.
  bool sign_in(host::StoreSignIn& sign_in, const char* user, const char* password);

  host::Desktop& desktop() { return *desktop_; }
  qtd::QtDisplay& display() { return desktop_->display(); }
  qtd::WindowView* panel() { return desktop_->panel(); }
  QDockWidget* dock();
  qtd::ListControl* tree();
  QWidget* control(const char* name);

  // Presses "Expandir Todo" and lets the panel redraw its tree.
  void expand_all();
  // Texts of the rows the tree shows now, in order.
  QStringList shown_texts();
  // Scrolls to row `position` of the tree and double-clicks it.
  void double_click_row(int32_t position);
  int32_t row_of(const char* text);  // first row with that text; 0 if none
  // Expands the tree and double-clicks the row of each of `texts` in turn, letting
  // what each starts settle.
  void open_rows(std::initializer_list<const char*> texts);
  void settle() { display().settle(); }
  // Saves the desktop's picture into the screenshots folder.
  void keep_screenshot(const QString& name);
  // Saves the panel's dock alone there.
  void keep_panel_picture(const QString& name);

 private:
  QTemporaryDir dir_;
  std::unique_ptr<host::Desktop> desktop_;
};
