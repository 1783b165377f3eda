// The desktop on a real X server with a window manager (Xvfb and openbox), where
// focus and activation behave as on a person's screen: the keyboard goes round the
// panel and the procedure windows and never gets stuck, the Ventanas menu lists the
// open windows, and the layout is remembered from one run to the next.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/qt/desktop_harness.h"

namespace {

bool inside(QWidget* window) {
  QWidget* f = focused();
  return f != nullptr && (f == window || window->isAncestorOf(f));
}

// Everything a screen reader is told is focused, in every window shown: "role name"
// of each. The rows of a list or tree are left out: Qt tells the current row of every
// list as focused whether or not the list has the keyboard.
void focused_accounts(QAccessibleInterface* a, QStringList& out) {
  if (a == nullptr) return;
  if (a->state().focused) out << QString("%1 %2").arg(a->role()).arg(a->text(QAccessible::Name));
  if (qobject_cast<QAbstractItemView*>(a->object()) != nullptr) return;
  for (int i = 0; i < a->childCount(); ++i) focused_accounts(a->child(i), out);
}
QStringList focused_accounts() {
  QStringList out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) focused_accounts(QAccessible::queryAccessibleInterface(w), out);
  }
  return out;
}

}  // namespace

class WindowTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    harness_ = std::make_unique<DesktopHarness>();
    QVERIFY(harness_->open_panel());
    harness_->open_rows({"Preparacion del Analisis", "Empleados"});
    QCOMPARE(area()->subWindowList().size(), 2);
    QVERIFY(QTest::qWaitForWindowActive(&harness_->desktop().window()));
  }
  void cleanup() { harness_.reset(); }

  void ctrl_tab_goes_round_the_panel_and_the_windows() {
    const auto subs = area()->subWindowList(QMdiArea::CreationOrder);
    QDockWidget* panel = harness_->dock();
    harness_->desktop().window().go_to(subs[1]);
    QTRY_VERIFY(inside(subs[1]));
    // Forward from the last window comes round to the panel, then the first window.
    press(Qt::Key_Tab, Qt::ControlModifier);
    QTRY_VERIFY(inside(panel));
    press(Qt::Key_Tab, Qt::ControlModifier);
    QTRY_VERIFY(inside(subs[0]));
    QCOMPARE(area()->activeSubWindow(), subs[0]);
    // And back again.
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(inside(panel));
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(inside(subs[1]));
    // F6 goes to the panel from anywhere.
    press(Qt::Key_F6, Qt::NoModifier);
    QTRY_VERIFY(inside(panel));
    harness_->keep_screenshot("xcb-keyboard.png");
  }

  void no_control_keeps_the_keyboard() {
    // From every control that takes the focus, in the panel and in a procedure's
    // window, Ctrl+Tab leaves for the next window; Tab goes round the panel's
    // controls and comes back to where it started.
    const auto subs = area()->subWindowList(QMdiArea::CreationOrder);
    QDockWidget* panel = harness_->dock();
    std::vector<QWidget*> controls;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
      if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0)
        controls.push_back(w);
    }
    QVERIFY(controls.size() >= 5);
    for (QWidget* w : controls) {
      w->setFocus(Qt::OtherFocusReason);
      QTRY_VERIFY2(inside(panel), qPrintable(w->objectName()));
      press(Qt::Key_Tab, Qt::ControlModifier);
      QTRY_VERIFY2(inside(subs[0]), qPrintable(w->objectName()));
    }
    for (QWidget* w : subs[0]->widget()->findChildren<QWidget*>()) {
      if (!w->isVisible() || !w->isEnabled() || (w->focusPolicy() & Qt::TabFocus) == 0) continue;
      w->setFocus(Qt::OtherFocusReason);
      press(Qt::Key_Tab, Qt::ControlModifier);
      QTRY_VERIFY2(inside(subs[1]), qPrintable(w->objectName()));
    }
    harness_->desktop().window().go_to(panel);
    QTRY_VERIFY(inside(panel));
    QWidget* start = focused();
    QSet<QWidget*> visited;
    for (int i = 0; i < 40 && (i == 0 || focused() != start); ++i) {
      visited.insert(focused());
      press(Qt::Key_Tab, Qt::NoModifier);
    }
    QCOMPARE(focused(), start);
    QVERIFY2(visited.size() >= 5, qPrintable(QString::number(visited.size())));
  }

  // Wherever the keyboard is, a screen reader hears of one focused control: neither
  // the panel's tab nor the window around the control says it is focused too.
  void one_control_is_focused_at_a_time() {
    const auto subs = area()->subWindowList(QMdiArea::CreationOrder);
    harness_->desktop().window().go_to(subs[1]);
    QTRY_VERIFY(inside(subs[1]));
    for (int step = 0; step < 4; ++step) {
      QCoreApplication::processEvents();
      const QStringList accounts = focused_accounts();
      QVERIFY2(accounts.size() == 1, qPrintable(accounts.join(" | ")));
      QAccessibleInterface* focus = QAccessible::queryAccessibleInterface(focused());
      QVERIFY(focus != nullptr && focus->state().focused);
      press(Qt::Key_Tab, Qt::ControlModifier);  // on to the panel, then each window
    }
    // The panel's sheet still tells which tab is current.
    auto* tabs = harness_->panel()->findChild<QTabBar*>();
    QVERIFY(tabs != nullptr);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs);
    QVERIFY(bar != nullptr && bar->childCount() == tabs->count());
    QVERIFY(bar->child(tabs->currentIndex())->state().selected);
  }

  void the_windows_menu_lists_the_open_windows() {
    const auto subs = area()->subWindowList(QMdiArea::CreationOrder);
    auto* menu = harness_->desktop().window().findChild<QMenu*>("windows menu");
    QVERIFY(menu != nullptr);
    harness_->desktop().window().go_to(subs[0]);
    QTRY_VERIFY(inside(subs[0]));
    Q_EMIT menu->aboutToShow();
    QStringList listed;
    for (int n = 1; n <= 3; ++n) {
      auto* a = menu->findChild<QAction*>(QString("window %1").arg(n));
      QVERIFY(a != nullptr);
      listed << a->text();
      QCOMPARE(a->isChecked(), n == 2);
    }
    QCOMPARE(listed, (QStringList{"&1 Sistema de Corvena", "&2 " + subs[0]->windowTitle(),
                                  "&3 " + subs[1]->windowTitle()}));
    menu->findChild<QAction*>("window 3")->trigger();
    QTRY_VERIFY(inside(subs[1]));
    menu->findChild<QAction*>("window 1")->trigger();
    QTRY_VERIFY(inside(harness_->dock()));
  }

  void the_layout_is_remembered_from_one_run_to_the_next() {
    harness_.reset();
    QTemporaryDir dir;
    const QString layout = dir.filePath("desktop-layout.ini");
    QSize size;
    int panel_width = 0;
    {
      DesktopHarness first(layout);
      QVERIFY(first.open_panel());
      QMainWindow& main = first.desktop().window();
      main.resize(900, 640);
      main.resizeDocks({first.dock()}, {first.dock()->width() + 70}, Qt::Horizontal);
      QTRY_COMPARE(main.size(), QSize(900, 640));
      first.settle();
      size = main.size();
      panel_width = first.dock()->width();
    }
    QVERIFY(QFile::exists(layout));
    DesktopHarness second(layout);
    QVERIFY(second.open_panel());
    QTRY_COMPARE(second.desktop().window().size(), size);
    QTRY_VERIFY2(std::abs(second.dock()->width() - panel_width) <= 2,
                 qPrintable(QString("%1 beside %2").arg(second.dock()->width()).arg(panel_width)));
  }

 private:
  QMdiArea* area() { return harness_->desktop().window().area(); }
  std::unique_ptr<DesktopHarness> harness_;
};

QTEST_MAIN(WindowTests)
#include "window_tests.moc"
