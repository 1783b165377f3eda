// The administration console through its real widgets (offscreen), on a real store:
// every page reached from the keyboard, named for a screen reader and laid out
// without overlaps at a narrow and a wide size (a picture of each is kept), a user
// added by typing, with the password's rules told while it is typed, and the control
// security grid edited from the keyboard and saved.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "display/qt/tree_list.h"
#include "tests/qt/console_desk.h"

namespace {

const sec::Actor kTest{"test", "console-tests"};

}  // namespace

class ConsoleTests : public QObject, ConsoleDesk {
  Q_OBJECT

 private:
  qtd::WindowView* open_console() {
    const int32_t row = harness_->row_of("Modulo de Administracion");
    if (row == 0) {
      harness_->tree()->setFocus();
      QTest::keyClick(harness_->tree(), Qt::Key_Home);
      QTest::keyClick(harness_->tree(), Qt::Key_Right);  // opens "Administracion"
      harness_->settle();
    }
    harness_->double_click_row(harness_->row_of("Modulo de Administracion"));
    if (!QTest::qWaitFor([&] { return console() != nullptr; }, 10000)) return nullptr;
    harness_->settle();
    return console();
  }

  // Every shown control has a name to announce, and no two overlap.
  static void check_layout(qtd::WindowView* v, const char* page) {
    std::vector<QWidget*> shown;
    for (const auto& c : v->description().controls) {
      QWidget* w = v->control(c.field);
      if (w == nullptr || !w->isVisible()) continue;
      QVERIFY2(!w->accessibleName().isEmpty(), c.name.c_str());
      if (c.kind != rt::ControlKind::Prompt && c.kind != rt::ControlKind::Tab &&
          c.kind != rt::ControlKind::Sheet)
        shown.push_back(w);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        const QRect a(shown[i]->mapTo(v, QPoint()), shown[i]->size());
        const QRect b(shown[j]->mapTo(v, QPoint()), shown[j]->size());
        QVERIFY2(!a.intersects(b),
                 qPrintable(QString("%1: %2 overlaps %3")
                                .arg(page, shown[i]->objectName(), shown[j]->objectName())));
      }
    }
  }

 private Q_SLOTS:
  void init() {
    make_store(kTest);
    open_desktop();
    QVERIFY(harness_->sign_in(*sign_in_, "admin", kConsoleAdminPassword));
  }
  void cleanup() { close_desktop(); }

  void every_page_from_the_keyboard_fitted_and_named() {
    qtd::WindowView* v = open_console();
    QVERIFY(v != nullptr);
    auto* pages = dynamic_cast<qtd::ListControl*>(v->control("?PAGINAS"));
    QVERIFY(pages != nullptr);
    QCOMPARE(pages->rows().count(), 8);
    auto* frame = qobject_cast<QMdiSubWindow*>(v->frame());
    pages->setFocus();
    for (int i = 0; i < 8; ++i) {
      if (i > 0) QTest::keyClick(pages, Qt::Key_Down);
      harness_->settle();
      QTRY_COMPARE(v->state().controls.front().selected, i + 1);
      const char* page = kConsolePages[i];
      if (frame != nullptr) frame->resize(706, 676);
      harness_->settle();
      check_layout(v, page);
      harness_->keep_screenshot(QString("console-%1.png").arg(page));
      if (frame != nullptr) frame->resize(560, 460);
      harness_->settle();
      check_layout(v, page);
      harness_->keep_screenshot(QString("console-%1-estrecha.png").arg(page));
    }
  }

  void a_user_added_by_typing() {
    qtd::WindowView* v = open_console();
    QVERIFY(v != nullptr);
    auto* name = qobject_cast<QLineEdit*>(v->control("?U:NOMBRE"));
    auto* group = qobject_cast<QLineEdit*>(v->control("?U:GRUPO"));
    auto* pass = qobject_cast<QLineEdit*>(v->control("?U:CLAVE"));
    auto* again = qobject_cast<QLineEdit*>(v->control("?U:REPITE"));
    auto* rules = qobject_cast<QLabel*>(v->control("?U:REGLAS"));
    QVERIFY(name && group && pass && again && rules);
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    name->setFocus();
    QTest::keyClicks(name, "nuria");
    QTest::keyClick(name, Qt::Key_Tab);
    QTest::keyClicks(group, "OPER");
    pass->setFocus();
    QTest::keyClicks(pass, "corta");
    harness_->settle();
    QTRY_VERIFY(rules->text().contains("faltan 3"));
    QTest::keyClicks(pass, "-y-larga");
    again->setFocus();
    QTest::keyClicks(again, "corta-y-larg");
    harness_->settle();
    QTRY_VERIFY(rules->text().contains("no coinciden"));
    QTest::keyClicks(again, "a");
    harness_->settle();
    QTRY_VERIFY(rules->text().contains("cumple"));
    harness_->keep_screenshot("console-usuarios-nuevo.png");
    QTest::mouseClick(qobject_cast<QPushButton*>(v->control("?AGREGAR")), Qt::LeftButton);
    harness_->settle();
    auto* table = qobject_cast<QTableWidget*>(v->control("?USUARIOS"));
    QTRY_COMPARE(table->rowCount(), 3);
    QVERIFY(!table->findItems("nuria", Qt::MatchExactly).isEmpty());
    QCOMPARE(pass->text(), QString());  // forgotten once used
    const auto nuria = sec::Store::open(path_)->find_user("nuria");
    QVERIFY(nuria.has_value());
    QCOMPARE(QString::fromStdString(nuria->group), QString("OPER"));
    QVERIFY2(nuria->must_change_password, "she chooses her own at her first sign-in");
  }

  // A column per group, a row per secured control of the panel; F2 on a cell opens the
  // definition window's choices on the cell's own, the arrows pick, Enter takes it; the
  // change waits, counted, until Guardar writes it.
  void the_control_grid_edited_from_the_keyboard() {
    qtd::WindowView* v = open_console();
    QVERIFY(v != nullptr);
    auto* pages = dynamic_cast<qtd::ListControl*>(v->control("?PAGINAS"));
    pages->setFocus();
    for (int i = 0; i < 4; ++i) QTest::keyClick(pages, Qt::Key_Down);
    harness_->settle();
    QTRY_COMPARE(v->state().controls.front().selected, 5);
    auto* grid = qobject_cast<QTableWidget*>(v->control("?CONTROLES"));
    auto* pending = qobject_cast<QLabel*>(v->control("?C:CAMBIOS"));
    QVERIFY(grid && pending);
    QTRY_COMPARE(grid->columnCount(), 3);
    QCOMPARE(grid->horizontalHeaderItem(2)->text(), QString("OPER"));
    QCOMPARE(grid->rowCount(), 5);
    QCOMPARE(grid->item(2, 0)->text(), QString("?Button7"));
    QVERIFY(!(grid->item(2, 0)->flags() & Qt::ItemIsEditable));

    grid->setFocus();
    QVERIFY(move_to_cell(grid, 2, 2));
    QTest::keyClick(grid, Qt::Key_F2);
    // Offscreen no window is active, so the editor is found, not followed by the focus
    // (the test on a real X server follows it).
    QComboBox* choices = nullptr;
    QTRY_VERIFY((choices = grid->findChild<QComboBox*>()) != nullptr);
    QCOMPARE(choices->currentText(), QString("Sin seguridad"));
    QCOMPARE(choices->count(), 4);
    QTest::keyClick(choices, Qt::Key_Down);
    QTest::keyClick(choices, Qt::Key_Down);
    QTest::keyClick(choices, Qt::Key_Return);
    harness_->settle();
    QTRY_COMPARE(grid->item(2, 2)->text(), QString("Siempre oculto"));
    QTRY_VERIFY(pending->text().startsWith("1 cambio sin guardar"));
    QVERIFY(sec::Store::open(path_)->list_control_rules("CORVENA", "Ordav:TreeApp").empty());
    harness_->keep_screenshot("console-controles-cambio.png");

    QTest::mouseClick(qobject_cast<QPushButton*>(v->control("?C:GUARDAR")), Qt::LeftButton);
    harness_->settle();
    QTRY_VERIFY(pending->text().startsWith("Sin cambios"));
    const auto saved = sec::Store::open(path_)->list_control_rules("CORVENA", "Ordav:TreeApp");
    QCOMPARE(saved.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(saved[0].control), QString("?Button7"));
    QCOMPARE(QString::fromStdString(saved[0].group), QString("OPER"));
    QCOMPARE(saved[0].noejec, '1');
    QCOMPARE(saved[0].ver, ' ');
  }
};

QTEST_MAIN(ConsoleTests)
#include "console_tests.moc"
