// The desktop on a real X server (Xvfb) through Qt's xcb platform: the panel opens
// docked at the left edge and the screen is photographed from the server.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include "tests/qt/desktop_harness.h"

class XcbTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void the_panel_on_a_real_x_server() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    DesktopHarness harness;
    QVERIFY(harness.open_panel());
    QVERIFY(QTest::qWaitForWindowExposed(&harness.desktop().window()));
    QCOMPARE(harness.desktop().window().dockWidgetArea(harness.dock()), Qt::LeftDockWidgetArea);
    QCOMPARE(harness.shown_texts(), (QStringList{"Administracion", "Corvena", "Ayuda"}));
    QTest::mouseClick(harness.control("?BUTTON7"), Qt::LeftButton);
    harness.settle();
    QCOMPARE(harness.shown_texts().size(), 21);
    QCoreApplication::processEvents();
    // What the X server shows, not what the widgets would paint.
    QWidget& main = harness.desktop().window();
    const QPixmap shot = main.screen()->grabWindow(main.winId());
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), main.size() * main.devicePixelRatio());
    QDir().mkpath(ORDAV_SCREENSHOTS);
    QVERIFY(shot.save(QDir(ORDAV_SCREENSHOTS).filePath("xcb-desktop.png")));
    harness.close_windows();
  }
};

QTEST_MAIN(XcbTests)
#include "xcb_tests.moc"
