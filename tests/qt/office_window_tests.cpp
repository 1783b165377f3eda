// The desktop's habits as a person meets them on a real X server with a window
// manager (Xvfb and openbox): the Ayuda menu and its two windows, menus whose Alt
// letters never collide, Escape and Ctrl+W closing a procedure's window, the panel
// coming back at the width it was left at, and a status bar that tells what is true
// now.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "host/desktop/help.h"
#include "runtime/thread.h"
#include "tests/qt/desktop_harness.h"

namespace {

// The letter after '&' in a menu text ("Ve&ntanas" -> 'n'); none when it has none.
QChar mnemonic(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&') {
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      return text[i + 1].toLower();
    }
  }
  return {};
}

QStringList collisions(const QList<QAction*>& actions) {
  QStringList out;
  QMap<QChar, QString> seen;
  for (QAction* a : actions) {
    if (a->isSeparator() || !a->isVisible()) continue;
    const QChar m = mnemonic(a->text());
    if (m.isNull()) continue;
    if (seen.contains(m)) out << seen[m] + " / " + a->text();
    seen[m] = a->text();
  }
  return out;
}

}  // namespace

class OfficeWindowTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    harness_ = std::make_unique<DesktopHarness>();
    QVERIFY(harness_->open_panel());
    QVERIFY(QTest::qWaitForWindowActive(&main()));
  }
  void cleanup() { harness_.reset(); }

  void every_menu_has_its_own_alt_letters() {
    QMenuBar* bar = main().menuBar();
    QVERIFY2(collisions(bar->actions()).isEmpty(),
             qPrintable(collisions(bar->actions()).join(", ")));
    // Two windows open, so that the Ventanas menu lists them too.
    open_two_windows();
    for (QAction* top : bar->actions()) {
      QMenu* menu = top->menu();
      QVERIFY(menu != nullptr);
      Q_EMIT menu->aboutToShow();
      const QStringList found = collisions(menu->actions());
      QVERIFY2(found.isEmpty(), qPrintable(top->text() + ": " + found.join(", ")));
    }
  }

  void the_help_menu_opens_the_guide_and_about() {
    auto* help = main().findChild<QMenu*>("help menu");
    QVERIFY(help != nullptr);
    QCOMPARE(help->title(), QString("A&yuda"));
    QStringList texts;
    for (QAction* a : help->actions()) texts << a->text();
    QCOMPARE(texts, (QStringList{"&Guía del usuario", "&Acerca de Corvena"}));

    // F1 from the panel opens the guide, installed beside the program, in Spanish.
    QVERIFY(QFile::exists(host::user_guide_path()));
    harness_->tree()->setFocus();
    QTRY_VERIFY(focused() == harness_->tree());
    press(Qt::Key_F1);
    QDialog* guide = nullptr;
    QTRY_VERIFY((guide = find_dialog("user guide")) != nullptr && guide->isVisible());
    auto* text = guide->findChild<QTextBrowser*>("user guide text");
    QVERIFY(text->toPlainText().contains("panel de navegación"));
    QVERIFY(text->toPlainText().contains("Iniciar sesión"));
    harness_->keep_screenshot("office-guide.png");
    QTRY_VERIFY(QApplication::activeWindow() == guide);
    press(Qt::Key_Escape);
    QTRY_VERIFY(find_dialog("user guide") == nullptr);

    // Acerca de: the version, the licence, the libraries with their versions, and
    // the store in use.
    main().store_in_use = [] { return QString("/srv/ordav/security.db (SQLite)"); };
    help->findChild<QAction*>("about")->trigger();
    QDialog* about = nullptr;
    QTRY_VERIFY((about = find_dialog("about")) != nullptr && about->isVisible());
    const QString said = about->findChild<QLabel*>("about text")->text();
    for (const QString& part :
         {QString("Corvena " ORDAV_VERSION), QString("MIT"), QString("Qt ") + qVersion(),
          QString("SQLite 3."), QString("libsodium "), QString("/srv/ordav/security.db")})
      QVERIFY2(said.contains(part), qPrintable(part + " in " + said));
    QTRY_VERIFY(QApplication::activeWindow() == about);
    press(Qt::Key_Escape);
    QTRY_VERIFY(find_dialog("about") == nullptr);
  }

  void escape_and_ctrl_w_close_a_procedure_window_and_the_status_bar_says_so() {
    open_two_windows();
    const auto subs = area()->subWindowList(QMdiArea::CreationOrder);
    const QString first = subs[0]->windowTitle();
    main().go_to(subs[0]);
    QTRY_VERIFY(subs[0]->isAncestorOf(focused()));
    press(Qt::Key_Escape);
    QTRY_COMPARE(visible_windows(), 1);
    // The window that closed is not said to be open.
    QVERIFY2(!notice().startsWith("Abierto: " + first), qPrintable(notice()));

    const auto left = area()->subWindowList(QMdiArea::CreationOrder);
    QMdiSubWindow* second = nullptr;
    for (QMdiSubWindow* s : left) {
      if (s->isVisible()) second = s;
    }
    QVERIFY(second != nullptr);
    const QString title = second->windowTitle();
    main().go_to(second);
    QTRY_VERIFY(second->isAncestorOf(focused()));
    press(Qt::Key_W, Qt::ControlModifier);
    QTRY_COMPARE(visible_windows(), 0);
    QCOMPARE(notice(), "Cerrado: " + title);
    // Escape in the panel puts nothing away.
    harness_->tree()->setFocus();
    press(Qt::Key_Escape);
    QVERIFY(harness_->dock()->isVisible());
  }

  void the_status_bar_forgets_the_hidden_panel_once_it_shows_again() {
    harness_->close_windows();
    host::Session hides;
    hides.hide_tree = "1";
    QVERIFY(harness_->open_panel(hides));
    harness_->expand_all();
    harness_->double_click_row(harness_->row_of("Preparacion del Analisis"));
    QTRY_VERIFY(!harness_->dock()->isVisible());
    QTRY_VERIFY2(notice().endsWith("(panel oculto)"), qPrintable(notice()));
    main().show_panel_action()->trigger();
    QTRY_VERIFY(harness_->dock()->isVisible());
    QTRY_VERIFY2(!notice().contains("oculto"), qPrintable(notice()));
  }

  void the_panel_comes_back_at_the_width_it_was_left_at() {
    harness_.reset();
    QTemporaryDir dir;
    const QString layout = dir.filePath("desktop-layout.ini");
    int left_at = 0;
    {
      DesktopHarness first(layout);
      QVERIFY(first.open_panel());
      first.desktop().window().resize(1100, 720);
      first.settle();
      first.desktop().window().resizeDocks({first.dock()}, {508}, Qt::Horizontal);
      QTRY_VERIFY(std::abs(first.dock()->width() - 508) <= 2);
      first.settle();
      left_at = first.dock()->width();
    }
    QSettings saved(layout, QSettings::IniFormat);
    QCOMPARE(saved.value("panel/width").toInt(), left_at);
    // As the program starts: the main window shows once the panel is ready.
    DesktopHarness second(layout);
    second.desktop().window().hide();
    second.desktop().show_when_ready();
    QVERIFY(second.open_panel());
    QTRY_VERIFY(second.desktop().window().isVisible());
    second.settle();
    QTest::qWait(300);  // whatever the window manager does after the first frame
    QVERIFY2(std::abs(second.dock()->width() - left_at) <= 2,
             qPrintable(QString("%1 beside %2").arg(second.dock()->width()).arg(left_at)));
  }

 private:
  host::MainWindow& main() { return harness_->desktop().window(); }
  QMdiArea* area() { return main().area(); }
  QString notice() { return main().notice()->text(); }
  int visible_windows() {
    int n = 0;
    for (QMdiSubWindow* s : area()->subWindowList()) n += s->isVisible() ? 1 : 0;
    return n;
  }
  static QDialog* find_dialog(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
    }
    return nullptr;
  }
  void open_two_windows() {
    harness_->open_rows({"Preparacion del Analisis", "Empleados"});
    QTRY_COMPARE(visible_windows(), 2);
  }

  std::unique_ptr<DesktopHarness> harness_;
};

QTEST_MAIN(OfficeWindowTests)
#include "office_window_tests.moc"
