// The administration console on a real X server with a window manager, where focus
// and activation are as on a person's desktop: reached and worked from the keyboard
// alone (the control security grid included: a cell's choices opened, picked and
// saved without the mouse), and each page pictured in the light and the dark palette
// for a person to look at.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "display/qt/application.h"
#include "display/qt/tree_list.h"
#include "tests/qt/console_desk.h"

namespace {

const sec::Actor kTest{"test", "console-xvfb-tests"};

}  // namespace

class ConsoleXvfbTests : public QObject, ConsoleDesk {
  Q_OBJECT

 private:
  // The row from the keyboard: Home, Right to open the branch, Down to the row, Enter.
  qtd::WindowView* open_console_by_keyboard() {
    QWidget* tree = harness_->tree();
    tree->activateWindow();
    tree->setFocus();
    if (!QTest::qWaitFor([&] { return tree->hasFocus(); }, 5000)) return nullptr;
    QTest::keyClick(tree, Qt::Key_Home);
    QTest::keyClick(tree, Qt::Key_Right);
    harness_->settle();
    QTest::keyClick(tree, Qt::Key_Down);
    harness_->settle();
    QTest::keyClick(tree, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return console() != nullptr; }, 10000)) return nullptr;
    harness_->settle();
    return console();
  }

  // Goes `steps` rows down the list of pages and opens that page with Enter.
  void open_page(QWidget* pages, int steps) {
    for (int i = 0; i < steps; ++i) QTest::keyClick(pages, Qt::Key_Down);
    harness_->settle();
    QTest::keyClick(pages, Qt::Key_Return);
    harness_->settle();
  }

  // The widget with the keyboard, once it is inside `v`.
  static QWidget* focus_in(qtd::WindowView* v) {
    QWidget* f = nullptr;
    const bool inside = QTest::qWaitFor(
        [&] {
          f = QApplication::focusWidget();
          return f != nullptr && v->isAncestorOf(f);
        },
        5000);
    return inside ? f : nullptr;
  }

 private Q_SLOTS:
  void init() {
    {
      auto store = make_store(kTest);
      store->set_rule(
          {"*", sec::Subject::group("OPER"), "*", sec::Effect::Allow, sec::Rights::all()}, kTest);
      store->set_option_alias({"CORVENA", "Pelun:BrwANS", "nómina salarios"}, kTest);
    }
    open_desktop();
    sign_in_->delay_unit_ms = 1;
    const int before = harness_->desktop().panels_opened();
    sign_in_->show();
    QTRY_VERIFY(sign_in_->window() != nullptr && sign_in_->window()->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(sign_in_->window()));
    // The window gives the keyboard to the name first; Tab goes on to the password.
    auto* user = sign_in_->window()->findChild<QLineEdit*>("signin user");
    auto* password = sign_in_->window()->findChild<QLineEdit*>("signin password");
    QVERIFY(user && password);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(user));
    QTest::keyClicks(user, "admin");
    QTest::keyClick(user, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(password));
    QTest::keyClicks(password, kConsoleAdminPassword);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(harness_->desktop().panels_opened() > before, 30000);
    harness_->settle();
    QVERIFY(QTest::qWaitForWindowActive(&harness_->desktop().window()));
  }
  void cleanup() { close_desktop(); }

  // From the tree to an answer without the mouse: the page list has the keyboard when
  // the console opens; Enter on a page sends it to that page's first box; an
  // accelerator presses the page's button; the answer is there.
  void worked_from_the_keyboard() {
    qtd::WindowView* v = open_console_by_keyboard();
    QVERIFY(v != nullptr);
    QWidget* pages = v->control("?PAGINAS");
    QVERIFY(pages != nullptr);
    QTRY_COMPARE(focus_in(v), pages);
    open_page(pages, 6);
    auto* user = qobject_cast<QLineEdit*>(v->control("?P:USUARIO"));
    QVERIFY(user != nullptr);
    QTRY_COMPARE(focus_in(v), static_cast<QWidget*>(user));
    QTest::keyClicks(user, "olga");
    QTest::keyClick(user, Qt::Key_X, Qt::AltModifier);  // E&xplicar
    harness_->settle();
    auto* status = qobject_cast<QLabel*>(v->control("?ESTADO"));
    QVERIFY(status != nullptr);
    QTRY_VERIFY(status->text().startsWith("El panel de olga"));

    // The Ir a… page: Enter on it, the application typed, Alt+V reads its words.
    pages->setFocus();
    open_page(pages, 1);
    auto* app = qobject_cast<QLineEdit*>(v->control("?I:APLIC"));
    QVERIFY(app != nullptr);
    QTRY_COMPARE(focus_in(v), static_cast<QWidget*>(app));
    QTest::keyClicks(app, "CORVENA");
    QTest::keyClick(app, Qt::Key_V, Qt::AltModifier);  // &Ver
    harness_->settle();
    auto* words = qobject_cast<QTableWidget*>(v->control("?I:PALABRAS"));
    QVERIFY(words != nullptr);
    QTRY_VERIFY(!words->findItems("nómina salarios", Qt::MatchExactly).isEmpty());
  }

  // The grid from the keyboard: Enter on its page gives the keyboard to the application;
  // Tab goes on in reading order to the grid; the arrows go to OPER's cell of ?Button7; F2 opens
  // the choices there with the keyboard in them; Down, Enter; Alt+D ticks "definida"; Alt+U saves
  // all of it.
  void the_control_grid_from_the_keyboard() {
    qtd::WindowView* v = open_console_by_keyboard();
    QVERIFY(v != nullptr);
    QWidget* pages = v->control("?PAGINAS");
    QTRY_COMPARE(focus_in(v), pages);
    QTest::keyClick(pages, Qt::Key_Home);
    for (int i = 0; i < 4; ++i) QTest::keyClick(pages, Qt::Key_Down);
    harness_->settle();
    QTest::keyClick(pages, Qt::Key_Return);
    harness_->settle();
    QTRY_COMPARE(focus_in(v), v->control("?C:APLIC"));
    auto* grid = qobject_cast<QTableWidget*>(v->control("?CONTROLES"));
    QVERIFY(grid != nullptr);
    // Tab in reading order of the page shown: the other pages' controls, hidden at the
    // same places, take no turn.
    for (const char* next : {"?C:PROCS", "?C:PROC", "?C:VER", "?CONTROLES"}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      harness_->settle();
      QTRY_COMPARE(focus_in(v), v->control(next));
    }
    QVERIFY(move_to_cell(grid, 2, 2));
    QTest::keyClick(grid, Qt::Key_F2);
    QComboBox* choices = nullptr;
    QTRY_VERIFY((choices = qobject_cast<QComboBox*>(focus_in(v))) != nullptr);
    QCOMPARE(choices->currentText(), QString("Sin seguridad"));
    QTest::keyClick(choices, Qt::Key_Down);
    QTest::keyClick(choices, Qt::Key_Return);
    harness_->settle();
    QTRY_COMPARE(grid->item(2, 2)->text(), QString("Siempre deshabilitado"));
    QTRY_COMPARE(focus_in(v), static_cast<QWidget*>(grid));
    QTest::keyClick(grid, Qt::Key_D, Qt::AltModifier);  // Seguridad de controles &definida
    harness_->settle();
    auto* pending = qobject_cast<QLabel*>(v->control("?C:CAMBIOS"));
    QVERIFY(pending != nullptr);
    QTRY_VERIFY(pending->text().startsWith("2 cambios sin guardar"));
    harness_->keep_screenshot("console-controles-teclado.png");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);  // G&uardar
    harness_->settle();
    QTRY_VERIFY(pending->text().startsWith("Sin cambios"));
    auto store = sec::Store::open(path_);
    const auto saved = store->list_control_rules("CORVENA", "Ordav:TreeApp");
    QCOMPARE(saved.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(saved[0].group), QString("OPER"));
    QCOMPARE(saved[0].noejec, '1');
    QCOMPARE(saved[0].ver, 'D');
    QCOMPARE(store->list_procedure_security("CORVENA").at(0).defined, true);
  }

  // Every page at a middling size in the light palette and the dark one.
  void every_page_in_light_and_dark() {
    qtd::WindowView* v = open_console_by_keyboard();
    QVERIFY(v != nullptr);
    QWidget* pages = v->control("?PAGINAS");
    auto* frame = qobject_cast<QMdiSubWindow*>(v->frame());
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
      QApplication::setPalette(dark ? qtd::dark_palette() : light);
      pages->setFocus();
      QTest::keyClick(pages, Qt::Key_Home);
      for (int i = 0; i < 8; ++i) {
        if (i > 0) QTest::keyClick(pages, Qt::Key_Down);
        harness_->settle();
        QTRY_COMPARE(v->state().controls.front().selected, i + 1);
        if (frame != nullptr) frame->resize(640, 600);
        harness_->settle();
        harness_->keep_screenshot(
            QString("console-%1-%2.png").arg(kConsolePages[i], dark ? "dark" : "light"));
      }
    }
    QApplication::setPalette(light);
  }
};

QTEST_MAIN(ConsoleXvfbTests)
#include "console_xvfb_tests.moc"
