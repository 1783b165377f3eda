// The desktop at twice the scale on a screen of 1280x800 (640x400 in Qt's units),
// framed by a window manager: the main window is made to fit, so that its title bar
// and its status bar stay on the screen.
#include <QApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/qt/desktop_harness.h"

class ScaledTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void the_main_window_fits_the_screen() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    QTemporaryDir dir;
    DesktopHarness harness(dir.filePath("desktop-layout.ini"));  // nothing remembered yet
    QVERIFY(harness.open_panel());
    QMainWindow& main = harness.desktop().window();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    const QRect screen = main.screen()->availableGeometry();
    // The frame the window manager put around it, title bar included.
    QTRY_VERIFY2(screen.contains(main.frameGeometry()),
                 qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                                .arg(main.frameGeometry().x())
                                .arg(main.frameGeometry().y())
                                .arg(main.frameGeometry().width())
                                .arg(main.frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
    QVERIFY(main.frameGeometry().top() < main.geometry().top());  // there is a title bar
    const QRect status(main.statusBar()->mapToGlobal(QPoint(0, 0)), main.statusBar()->size());
    QVERIFY(screen.contains(status));
    harness.keep_screenshot("xcb-scaled.png");
  }
};

int main(int argc, char** argv) {
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  ScaledTests tests;
  return QTest::qExec(&tests, argc, argv);
}
#include "scaled_tests.moc"
