// ordav-host as a person starts it: without a display it tours offscreen and says
// where the pictures went; --help lists the session options; a wrong option or a
// refused user is told plainly.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
  int status = -1;
  QString out, err;
};

// The host with no display at all, unless `env` brings one.
Run run_host(const QStringList& args, const QString& cwd, const QStringList& extra_env = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("HOME", cwd);  // no settings file of the machine's user
  env.remove("XDG_CONFIG_HOME");
  for (const QString& kv : extra_env) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(cwd);
  p.start(QString(ORDAV_BIN_DIR) + "/ordav-host", args);
  Run r;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

}  // namespace

class HostTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void without_a_display_it_tours_and_says_where_data() {
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("reason");
    QTest::newRow("none set") << QStringList{} << "DISPLAY and WAYLAND_DISPLAY are not set";
    // An X display number nobody serves: a DISPLAY left from an ended session.
    QTest::newRow("stale DISPLAY")
        << QStringList{"DISPLAY=:987"} << "no X server answers at DISPLAY=:987";
  }
  void without_a_display_it_tours_and_says_where() {
    QFETCH(QStringList, env);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const Run r = run_host({}, dir.path(), env);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 2);
    QVERIFY2(lines.front().contains("no display here (" + reason + ")"), qPrintable(lines.front()));
    const QString folder = QDir(dir.path()).filePath("out/tour");
    QVERIFY2(lines.front().contains(folder), qPrintable(lines.front()));
    QVERIFY(r.out.contains("xvfb-run -a"));
    const QStringList pictures = QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(pictures, (QStringList{"01-panel.png", "02-expandido.png", "03-busqueda.png",
                                    "04-procedimiento.png", "05-pregunta.png"}));
    for (const QString& name : pictures) {
      QVERIFY2(r.out.contains(QDir(folder).filePath(name)), qPrintable(name));
      QVERIFY2(!QImage(QDir(folder).filePath(name)).isNull(), qPrintable(name));
    }
    // Kept for a person to look at.
    QDir().mkpath(ORDAV_SCREENSHOTS);
    for (const QString& name : pictures) {
      QFile::remove(QDir(ORDAV_SCREENSHOTS).filePath("tour-" + name));
      QFile::copy(QDir(folder).filePath(name), QDir(ORDAV_SCREENSHOTS).filePath("tour-" + name));
    }
  }

  void screenshot_saves_the_main_window_and_the_module_is_shut_down() {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("shot.png");
    const QString trace = QDir(dir.path()).filePath("trace.jsonl");
    const Run r = run_host({"--screenshot", file, "--floating", "S", "--trace", trace}, dir.path());
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QImage image(file);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 600 && image.height() >= 400);
    // Init with the host's own objects, Kill of all eight modules, then the unload.
    QFile f(trace);
    QVERIFY(f.open(QIODevice::ReadOnly));
    int inits = 0, kills = 0, unloads = 0, last_kill = -1, unload_at = -1, line = 0;
    for (const QByteArray& record : f.readAll().split('\n')) {
      ++line;
      if (record.startsWith("{\"event\":\"init\"")) {
        ++inits;
        QVERIFY2(record.contains("\"errors\":\"host\"") && record.contains("\"settings\":\"host\""),
                 record.constData());
      }
      if (record.startsWith("{\"event\":\"kill\"")) ++kills, last_kill = line;
      if (record.startsWith("{\"event\":\"unload\"")) ++unloads, unload_at = line;
    }
    QCOMPARE(inits, 8);
    QCOMPARE(kills, 8);
    QCOMPARE(unloads, 1);
    QVERIFY(last_kill < unload_at);
  }

  // A trace that cannot be written (here a full disk) is lost, so the run fails and says so.
  void a_trace_that_cannot_be_written_fails_the_run() {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("shot.png");
    const Run r = run_host({"--screenshot", file, "--trace", "/dev/full"}, dir.path());
    QVERIFY2(r.status != 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("--trace /dev/full") && r.err.contains("No space left on device"),
             qPrintable(r.err));
  }

  void a_polite_kill_closes_everything_and_shuts_the_module_down() {
    QTemporaryDir dir;
    const QString trace = QDir(dir.path()).filePath("trace.jsonl");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");  // a screen, so no tour: the desktop itself
    env.insert("HOME", dir.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QString(ORDAV_BIN_DIR) + "/ordav-host", {"--trace", trace});
    auto trace_has = [&](const char* text) {
      QFile f(trace);
      return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(trace_has("\"event\":\"notify\""), 30000);  // the panel opened
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(trace_has("{\"event\":\"kill\",\"module\":\"Jorap\""));
    QVERIFY(trace_has("{\"event\":\"unload\""));
    QVERIFY(!QDir(dir.path()).exists("out"));
  }

  void help_lists_the_session_options() {
    QTemporaryDir dir;
    const Run r = run_host({"--help"}, dir.path());
    QCOMPARE(r.status, 0);
    for (const char* option :
         {"--user", "--group", "--application", "--hide-tree", "--floating", "--version-text",
          "--deny", "--control-security", "--scc", "--settings", "--screenshot", "--tour"}) {
      QVERIFY2(r.out.contains(option), option);
    }
  }

  void wrong_input_is_named_and_nothing_runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("long user") << QStringList{"--user", QString(31, 'U')} << "" << 2
                               << "--user is 31 characters long; at most 30 fit";
    QTest::newRow("floating") << QStringList{"--floating", "X"} << "" << 2
                              << "--floating must be S or N";
    QTest::newRow("scc") << QStringList{"--scc", "?Button7"} << "" << 2 << "--scc '?Button7'";
    QTest::newRow("missing settings")
        << QStringList{"--settings", "nowhere.ini"} << "" << 2 << "nowhere.ini: no such file";
    QTest::newRow("bad settings") << QStringList{"--settings", "host.ini"}
                                  << "[session]\nhide_tree=2\n"
                                  << 2 << "[session] hide_tree must be 0 or 1";
    QTest::newRow("refused user") << QStringList{"--deny", "ORDAV:TREEAPP", "--screenshot", "x.png"}
                                  << "" << 3 << "the navigation panel did not open";
  }
  void wrong_input_is_named_and_nothing_runs() {
    QFETCH(QStringList, args);
    QFETCH(QString, settings);
    QTemporaryDir dir;
    if (!settings.isEmpty()) {
      QFile f(QDir(dir.path()).filePath("host.ini"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(settings.toUtf8());
    }
    const Run r = run_host(args, dir.path());
    QTEST(r.status, "status");
    QFETCH(QString, message);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!QDir(dir.path()).exists("out"));  // no tour ran
  }
};

QTEST_MAIN(HostTests)
#include "host_tests.moc"
