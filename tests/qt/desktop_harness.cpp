/*
 * Runs one host desktop inside a test program, opens and closes panels in it, and drives its
 * widgets with simulated keys and clicks. The constructor loads the module and shows the main
 * window; a test then gets its panel from open_panel or sign_in, and close_windows clears what it
 * left so that the same desktop serves the next test. Panels live on threads of their own, so the
 * waits here keep running the event loop until a counter or a widget shows the expected change.
 */
#include "tests/qt/desktop_harness.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include "host/desktop/signin_session.h"
#include "host/desktop/tour.h"
#include "runtime/thread.h"

std::unique_ptr<sec::Store> make_test_store(const std::string& address,
                                            const std::string& admin_password,
                                            const sec::Actor& actor) {
  sec::OpenOptions o;
  o.create = true;
  o.password_cost = sec::PasswordCost::Minimal;
  auto store = sec::Store::open(address, o);
  store->initialize({"admin", admin_password, "ADM", "CORVENA", "2.5"}, actor);
  store->add_group({"OPER", "Operadores"}, actor);
  return store;
}

QWidget* focused() { return QApplication::focusWidget(); }

// Needs a focused widget or an active window, since the target is null without both. The closing
// processEvents runs what the key queued on this thread but does not wait for a panel's thread; a
// caller that needs that settles afterwards.
void press(int key, Qt::KeyboardModifiers mods) {
  QWidget* target = focused() != nullptr ? focused() : QApplication::activeWindow();
  QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
  QCoreApplication::processEvents();
}

// Ctrl+Home starts from cell (0, 0), so row and column are counts of key presses: (2, 2) is two
// Downs, then two Rights. False when the cell is not reached within five seconds.
bool move_to_cell(QTableWidget* table, int row, int column) {
  QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < row; ++i) QTest::keyClick(table, Qt::Key_Down);
  for (int i = 0; i < column; ++i) QTest::keyClick(table, Qt::Key_Right);
  // Each move goes to the program and comes back with its redisplay: wait for the last.
  return QTest::qWaitFor(
      [&] { return table->currentRow() == row && table->currentColumn() == column; }, 5000);
}

// The settings file lies in dir_, which is declared before desktop_: the folder exists before the
// desktop is built and is removed after it is destroyed.
DesktopHarness::DesktopHarness(const QString& layout_file) {
  desktop_ =
      std::make_unique<host::Desktop>(dir_.filePath("ordav-host.ini").toStdString(), layout_file);
  desktop_->restore_layout();
  if (const auto loaded = desktop_->load(std::string(ORDAV_LIB_DIR) + "/libordav.so"); !loaded)
    qFatal("cannot load the module: %s", loaded.fault().text().c_str());
  desktop_->window().show();
  // Mnemonics and shortcuts act in the active window only.
  desktop_->window().activateWindow();
  // A warning, not a failure: tests that use no mnemonics or shortcuts can still run in an
  // inactive window.
  if (!QTest::qWaitForWindowActive(&desktop_->window())) qWarning("the main window is not active");
}

DesktopHarness::~DesktopHarness() {
  close_windows();
  desktop_->shut_down();
}

bool DesktopHarness::open_panel(const host::Session& session) {
  session.apply();
  // Counted before the start, so that a panel opening quickly is still seen as a change.
  const int before = desktop_->panels_opened();
  if (desktop_->start_panel() == 0) return false;
  QElapsedTimer t;
  t.start();
  // Ends when the count changes, after 20 seconds, or as soon as the panel's thread has ended
  // without opening a window. Events are run in slices of at most 10 ms, so the limits are checked
  // often.
  while (desktop_->panels_opened() == before) {
    if (t.elapsed() > 20000 || !rt::is_running(desktop_->panel_thread())) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  settle();
  // A panel that floated earlier took the activation with it; the user's next key
  // goes to the main window again.
  if (panel() != nullptr && !dock()->isFloating()) {
    desktop_->window().activateWindow();
    if (!QTest::qWaitForWindowActive(&desktop_->window()))
      qWarning("the main window is not active");
  }
  return panel() != nullptr;
}

void DesktopHarness::close_windows() {
  // A box left open by a failed test must not block.
  host::close_and_wait(display(), std::chrono::seconds(20));
  QCoreApplication::processEvents();
  // Widgets given to deleteLater can outlast a plain processEvents; sending the deferred deletions
  // destroys them before the next test looks at the desktop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  display().accept_messages();  // the next test's boxes are shown again
}

QDockWidget* DesktopHarness::dock() { return panel() ? display().dock(panel()->id()) : nullptr; }

qtd::ListControl* DesktopHarness::tree() {
  return panel() ? dynamic_cast<qtd::ListControl*>(panel()->control("?LIST1")) : nullptr;
}

QWidget* DesktopHarness::control(const char* name) {
  return panel() ? panel()->control(QString(name)) : nullptr;
}

QStringList DesktopHarness::shown_texts() {
  QStringList out;
  qtd::ListControl* list = tree();
  if (list == nullptr) return out;
  for (int32_t p : list->shown_rows()) out << QString::fromStdString(list->rows().row(p).text);
  return out;
}

// Positions count from 1, which leaves 0 free to mean none. Rows inside closed branches are
// searched too, so a result may be a row that is not on screen.
int32_t DesktopHarness::row_of(const char* text) {
  qtd::ListControl* list = tree();
  for (int32_t p = 1; list != nullptr && p <= list->rows().count(); ++p) {
    if (list->rows().row(p).text == text) return p;
  }
  return 0;
}

// The row is scrolled into view first because the click goes to the centre of its rectangle in the
// viewport. A row in a closed branch has no such place, hence the expand_all in open_rows.
void DesktopHarness::double_click_row(int32_t position) {
  qtd::ListControl* list = tree();
  const QModelIndex index = list->rows().index_of(position);
  list->scrollTo(index);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                     list->visualRect(index).center());
}

void DesktopHarness::open_rows(std::initializer_list<const char*> texts) {
  expand_all();
  for (const char* text : texts) {
    double_click_row(row_of(text));
    settle();
  }
}

void DesktopHarness::expand_all() {
  QTest::mouseClick(control("?BUTTON7"), Qt::LeftButton);
  settle();
}

// Unlike open_panel it starts nothing itself: the accepted password does, and the rise of the
// panel count is the sign of success.
bool DesktopHarness::sign_in(host::StoreSignIn& sign_in, const char* user, const char* password) {
  sign_in.delay_unit_ms = 1;
  const int before = desktop_->panels_opened();
  sign_in.show();
  if (!QTest::qWaitFor(
          [&] { return sign_in.window() != nullptr && sign_in.window()->isVisible(); }))
    return false;
  auto* name = sign_in.window()->findChild<QLineEdit*>("signin user");
  auto* secret = sign_in.window()->findChild<QLineEdit*>("signin password");
  if (name == nullptr || secret == nullptr) return false;
  QTest::keyClicks(name, user);
  QTest::keyClicks(secret, password);
  QTest::keyClick(secret, Qt::Key_Return);
  if (!QTest::qWaitFor([&] { return desktop_->panels_opened() > before; }, 30000)) return false;
  settle();
  return true;
}

void DesktopHarness::keep_screenshot(const QString& name) {
  QDir().mkpath(ORDAV_SCREENSHOTS);
  if (const auto kept = host::save_picture(*desktop_, QDir(ORDAV_SCREENSHOTS).filePath(name));
      !kept)
    qWarning("%s", kept.fault().text().c_str());
}

void DesktopHarness::keep_panel_picture(const QString& name) {
  QDir().mkpath(ORDAV_SCREENSHOTS);
  if (QDockWidget* d = dock()) d->grab().save(QDir(ORDAV_SCREENSHOTS).filePath(name), "PNG");
}
