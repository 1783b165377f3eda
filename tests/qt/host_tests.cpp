// ordav-host as a person starts it: without a display it tours offscreen and says
// where the pictures went; --help lists the session options; a wrong option or a
// refused user is told plainly.
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The status stays -1, with both texts empty, when the host does not finish in time or cannot be
// started. A crash gives -1 too but keeps what was printed, so no expected exit status can be
// mistaken for either.
struct Run {
  int status = -1;
  QString out, err;
};

// The host with no display at all, unless `env` brings one.
Run run_host(const QStringList& args, const QString& cwd, const QStringList& extra_env = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Only the copy handed to the child loses these. They go before extra_env is applied, so a row
  // can still bring one of them back.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("HOME", cwd);  // no settings file of the machine's user
  env.remove("XDG_CONFIG_HOME");
  env.remove("XDG_CACHE_HOME");
  env.remove("XDG_DATA_HOME");  // the default store lies under HOME too
  // The name ends at the first '=' and the rest is the value, later '=' signs included:
  // "QT_QPA_PLATFORM=linuxfb:fb=/nonexistent/fb9" sets QT_QPA_PLATFORM to
  // "linuxfb:fb=/nonexistent/fb9". Coming last, these entries also win over the HOME set above.
  for (const QString& kv : extra_env) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  p.setProcessEnvironment(env);
  // Relative names in the arguments, such as x.png or host.ini, and the default out/tour folder
  // are found under this folder, so a test can look for them there.
  p.setWorkingDirectory(cwd);
  p.start(QString(ORDAV_BIN_DIR) + "/ordav-host", args);
  Run r;
  // Two minutes at most. A host that hangs is killed, and the second wait collects it before the
  // QProcess goes out of scope.
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  // exitCode() means something only after a normal exit; a host ended by a signal would otherwise
  // pass on a meaningless number.
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

}  // namespace

// Runs the built ordav-host as a child process and judges it from outside, by its exit status, its
// two output streams and the files it leaves. The tests give it a temporary folder as home,
// usually as working folder too, so runs share nothing and the user's own settings and store stay
// out. Where a slot has a twin ending in _data, Qt Test calls the twin first and then runs the
// slot once per row; column names and types must match the QFETCH and QTEST calls that read them.
class HostTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The reason column is the exact text the host must print between the parentheses of its first
  // line, so a row that changes the environment or the arguments usually repeats the value there.
  void without_a_display_it_tours_and_says_where_data() {
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("none set") << QStringList{} << QStringList{}
                              << "DISPLAY and WAYLAND_DISPLAY are not set";
    // An X display number nobody serves: a DISPLAY left from an ended session.
    QTest::newRow("stale DISPLAY")
        << QStringList{"DISPLAY=:987"} << QStringList{} << "no X server answers at DISPLAY=:987";
    // Numbers too long for a socket's address name no server either.
    for (int digits : {92, 300, 2000}) {
      // The usual socket path /tmp/.X11-unix/X has 16 characters, so 92 digits make 108, the whole
      // of a Linux socket address's path with no room for a closing zero. The longer rows go well
      // past it.
      const QString display = ":" + QString(digits, '7');
      QTest::newRow(qPrintable(QString("DISPLAY of %1 digits").arg(digits)))
          << QStringList{"DISPLAY=" + display} << QStringList{}
          << "no X server answers at DISPLAY=" + display;
    }
    // The same length case with the "unix" host part and a screen number after the dot, so the
    // display number has to be picked out from between the two.
    const QString unix_display = "unix:" + QString(120, '1') + ".0";
    QTest::newRow("unix DISPLAY too long")
        << QStringList{"DISPLAY=" + unix_display} << QStringList{}
        << "no X server answers at DISPLAY=" + unix_display;
    // A display name with a host part is reached over TCP at port 6000 plus its number, here 6057.
    // The row needs that port to have no listener on the testing machine.
    QTest::newRow("DISPLAY on a host with no server")
        << QStringList{"DISPLAY=127.0.0.1:57"} << QStringList{}
        << "no X server answers at DISPLAY=127.0.0.1:57";
    // This row holds only where the installed Qt lacks the wayland plugin; with the plugin present
    // the host would have another reason to give.
    QTest::newRow("WAYLAND_DISPLAY without its plugin")
        << QStringList{"WAYLAND_DISPLAY=wayland-9"} << QStringList{}
        << "Qt has no platform plugin \"wayland\"";
    // The one row that picks the platform by argument, with no display variable set beside it.
    QTest::newRow("-platform bogus") << QStringList{} << QStringList{"-platform", "bogus"}
                                     << "Qt has no platform plugin \"bogus\"";
    // A plugin that is there but finds no screen: the host runs itself again offscreen.
    QTest::newRow("frame buffer that is not there")
        << QStringList{"QT_QPA_PLATFORM=linuxfb:fb=/nonexistent/fb9"} << QStringList{}
        << "Qt could not open the screen: the platform \"linuxfb\" has no screen";
    QTest::newRow("QT_QPA_PLATFORM=bogus") << QStringList{"QT_QPA_PLATFORM=bogus"} << QStringList{}
                                           << "Qt has no platform plugin \"bogus\"";
  }
  void without_a_display_it_tours_and_says_where() {
    QFETCH(QStringList, env);
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const Run r = run_host(args, dir.path(), env);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The checks below read the first line, so the count is tested before front() is used.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 2);
    // The closing parenthesis is part of the match, so the reason must end where the row says: a
    // DISPLAY of 2000 digits has to be repeated in full, not cut short.
    QVERIFY2(lines.front().contains("no display here (" + reason + ")"), qPrintable(lines.front()));
    const QString folder = QDir(dir.path()).filePath("out/tour");
    QVERIFY2(lines.front().contains(folder), qPrintable(lines.front()));
    QVERIFY(r.out.contains("xvfb-run -a"));
    // Sorted by name, the numbered pictures come in tour order, and comparing the whole list
    // catches an extra picture as well as a missing one.
    const QStringList pictures = QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(pictures, (QStringList{"01-panel.png", "02-expandido.png", "03-busqueda.png",
                                    "04-procedimiento.png", "05-pregunta.png"}));
    for (const QString& name : pictures) {
      QVERIFY2(r.out.contains(QDir(folder).filePath(name)), qPrintable(name));
      // QImage is null for a file that is absent or cannot be decoded, so this proves a readable
      // picture and not just a file name.
      QVERIFY2(!QImage(QDir(folder).filePath(name)).isNull(), qPrintable(name));
    }
    // Kept for a person to look at.
    QDir().mkpath(ORDAV_SCREENSHOTS);
    // QFile::copy refuses to overwrite, so the copy of an earlier row or run is removed first. The
    // pictures left in the end are those of the last row that got this far.
    for (const QString& name : pictures) {
      QFile::remove(QDir(ORDAV_SCREENSHOTS).filePath("tour-" + name));
      QFile::copy(QDir(folder).filePath(name), QDir(ORDAV_SCREENSHOTS).filePath("tour-" + name));
    }
  }

  void screenshot_saves_the_main_window_and_the_module_is_shut_down() {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("shot.png");
    const QString trace = QDir(dir.path()).filePath("trace.jsonl");
    const Run r =
        run_host({"--demo", "--screenshot", file, "--floating", "S", "--trace", trace}, dir.path());
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QImage image(file);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 600 && image.height() >= 400);
    // Init with the host's own objects, Kill of all eight modules, then the unload.
    QFile f(trace);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Positions are line numbers counted from 1, and -1 means the record was not seen.
    int inits = 0, kills = 0, unloads = 0, last_kill = -1, unload_at = -1, line = 0;
    // The trace holds one record to a line. The empty piece after the last newline matches none of
    // the prefixes.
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
    // The counts come before the order on purpose: once 8 kills and 1 unload are certain, neither
    // position below can still be -1, and the last kill preceding the unload means all of them do.
    QCOMPARE(inits, 8);
    QCOMPARE(kills, 8);
    QCOMPARE(unloads, 1);
    QVERIFY(last_kill < unload_at);
  }

  // The tour's folder cannot be made (a file stands in its way): the run fails and
  // says which picture it could not write, and still lists the screenshot it wrote.
  void a_failed_tour_still_lists_what_was_written() {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("shot.png");
    const QString blocker = QDir(dir.path()).filePath("blocker");
    {
      // Opening for writing is enough to create the empty file, and the block closes it before the
      // host starts.
      QFile f(blocker);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A folder below a regular file cannot be made by any user, root included, so the failure does
    // not depend on who runs the tests.
    const QString folder = QDir(blocker).filePath("tour");
    const Run r = run_host({"--demo", "--screenshot", file, "--tour", folder}, dir.path());
    // Status 1 is a run that failed while working; the usage errors further down end with 2.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("cannot write " + QDir(folder).filePath("01-panel.png")),
             qPrintable(r.err));
    QVERIFY2(r.out.contains(file), qPrintable(r.out));
    QVERIFY(!QImage(file).isNull());
  }

  // A trace that cannot be written (here a full disk) is lost, so the run fails and says so.
  void a_trace_that_cannot_be_written_fails_the_run() {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("shot.png");
    // /dev/full opens normally and fails on writing, so the loss shows only once the host really
    // writes its trace out.
    const Run r = run_host({"--screenshot", file, "--trace", "/dev/full"}, dir.path());
    QVERIFY2(r.status != 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("--trace /dev/full") && r.err.contains("No space left on device"),
             qPrintable(r.err));
  }

  void a_polite_kill_closes_everything_and_shuts_the_module_down_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("after");  // the record the signal waits for
    QTest::newRow("SIGTERM") << int{SIGTERM} << "\"event\":\"notify\"";
    QTest::newRow("SIGINT") << int{SIGINT} << "\"event\":\"notify\"";
    QTest::newRow("SIGHUP") << int{SIGHUP} << "\"event\":\"notify\"";  // its terminal went away
    // Before the main window is even shown: the panel's thread has only started.
    QTest::newRow("SIGTERM at once") << int{SIGTERM} << "\"event\":\"start\"";
  }
  void a_polite_kill_closes_everything_and_shuts_the_module_down() {
    QFETCH(int, signal);
    QFETCH(QString, after);
    QTemporaryDir dir;
    const QString trace = QDir(dir.path()).filePath("trace.jsonl");
    // run_host() returns only after the child has ended, and this test must send a signal to a
    // running one, so it starts the process itself.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");  // a screen, so no tour: the desktop itself
    env.insert("HOME", dir.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QString(ORDAV_BIN_DIR) + "/ordav-host", {"--demo", "--trace", trace});
    // The file is opened afresh on every call because the host is still adding to it. While it
    // does not exist yet the answer is false, which lets the wait below simply try again.
    auto trace_has = [&](const QString& text) {
      QFile f(trace);
      return f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8());
    };
    // The signal goes out only after the row's record is in the trace, which fixes how far the
    // host has come: "start" for the early row, "notify" for the others.
    QTRY_VERIFY_WITH_TIMEOUT(trace_has(after), 30000);
    ::kill(static_cast<pid_t>(p.processId()), signal);
    QVERIFY(p.waitForFinished(30000));
    // QProcess reports a process that dies of a signal as CrashExit, so a normal exit shows that
    // the host caught the signal and ended by itself.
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
    // This list is a minimum: options used elsewhere in these tests, such as --demo, --trace and
    // --store, are not looked for here.
    for (const char* option :
         {"--user", "--group", "--application", "--hide-tree", "--floating", "--version-text",
          "--deny", "--control-security", "--scc", "--settings", "--screenshot", "--tour"}) {
      QVERIFY2(r.out.contains(option), option);
    }
  }

  // The settings column is the text of host.ini, and an empty one means no such file is written.
  // Status 2 marks a usage error, 3 a well-formed command whose panel was refused.
  void wrong_input_is_named_and_nothing_runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // One character over the limit: 31 against 30.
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
    // One status for every usage error, whoever finds it.
    QTest::newRow("unknown option") << QStringList{"--colour", "red"} << "" << 2 << "--colour";
    QTest::newRow("option without its value") << QStringList{"--user"} << "" << 2 << "--user";
    // -style belongs to Qt's own command line and not to the host's, yet its missing value must
    // end with the same status and be named too.
    QTest::newRow("Qt option without its value") << QStringList{"-style"} << "" << 2 << "-style";
    QTest::newRow("empty screenshot name")
        << QStringList{"--screenshot", ""} << "" << 2 << "--screenshot needs a name";
    QTest::newRow("empty tour folder")
        << QStringList{"--tour", ""} << "" << 2 << "--tour needs a name";
    // 4 characters and 27 more make 31, while UTF-8 needs 32 bytes for them because of the accent.
    // The 31 in the message shows that characters are counted, not bytes.
    QTest::newRow("accented user too long")
        << QStringList{"--user", "José" + QString(27, 'u')} << "" << 2
        << "--user is 31 characters long; at most 30 fit";
    // Five characters, well inside the limit of 30, so only the letter outside Latin-1 can be what
    // is refused.
    QTest::newRow("user with a letter Latin-1 lacks")
        << QStringList{"--user", "Ωmega"} << "" << 2 << "Latin-1";
    QTest::newRow("refused user") << QStringList{"--demo", "--deny", "ORDAV:TREEAPP",
                                                 "--screenshot", "x.png"}
                                  << "" << 3 << "the navigation panel did not open";
    // Outside the demonstration mode the session comes from signing in only.
    QTest::newRow("session option without --demo")
        << QStringList{"--group", "OPER", "--screenshot", "x.png"} << "" << 2
        << "--group sets the session by hand, which only the demonstration mode does";
    QTest::newRow("settings session without --demo")
        << QStringList{"--settings", "host.ini", "--screenshot", "x.png"} << "[session]\nuser=ana\n"
        << 2 << "[session] user sets the session by hand";
    QTest::newRow("--demo with --store")
        << QStringList{"--demo", "--store", "s.db", "--screenshot", "x.png"} << "" << 2
        << "--demo runs without a security store";
  }
  // The demonstration mode answers every question itself: over a store it is refused
  // by name, and the store is left as it was.
  void the_demonstration_mode_is_refused_where_a_store_is_in_use() {
    QTemporaryDir dir;
    // The default place of the store under HOME, which applies because run_host() removes
    // XDG_DATA_HOME. The command below names no store: the host has to find this one itself.
    const QString folder = QDir(dir.path()).filePath(".local/share/ordav");
    QVERIFY(QDir().mkpath(folder));
    const QString store = QDir(folder).filePath("security.db");
    {
      QFile f(store);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not opened");
    }
    const Run r = run_host(
        {"--demo", "--user", "intruder", "--rights", "1111", "--screenshot", "x.png"}, dir.path());
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("--demo refused: a security store is in use at " + store),
             qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(QDir(dir.path()).filePath("x.png")));
    QFile f(store);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("not opened"));
  }

  void wrong_input_is_named_and_nothing_runs() {
    QFETCH(QStringList, args);
    QFETCH(QString, settings);
    QTemporaryDir dir;
    // Writing the file into the working folder lets a row name it simply as host.ini.
    if (!settings.isEmpty()) {
      QFile f(QDir(dir.path()).filePath("host.ini"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(settings.toUtf8());
    }
    const Run r = run_host(args, dir.path());
    // QTEST compares with the row's column of that name directly, without a QFETCH.
    QTEST(r.status, "status");
    QFETCH(QString, message);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!QDir(dir.path()).exists("out"));  // no tour ran
  }

  // The office's store: the system-wide file under $XDG_CONFIG_DIRS, the user's file
  // over it, --store over both, a locked key kept, and no password taken from any.
  void store_settings_are_layered_and_hold_no_secret_data() {
    // SYSTEM and USER in the message column stand for the paths of the two settings files, which
    // are known only once the temporary folder exists.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Three lines that leave the [store] section open, so a row can append a locked= line to it.
    const QString office = "[store]\naddress=host=/run/postgresql dbname=ordav\ncreate=no\n";
    QTest::newRow("password in a system URI")
        << "[store]\naddress=postgresql://ana:secreto@db/ordav\n"
        << "" << QStringList{} << 2 << "SYSTEM: [store] address: a settings file holds no password";
    QTest::newRow("password keyword in a user file")
        << office << "[store]\naddress=host=db password=secreto\n"
        << QStringList{} << 2 << "USER: [store] address: a settings file holds no password";
    QTest::newRow("a key naming a password, any section")
        << office + "[elsewhere]\nPassword=x\n"
        << "" << QStringList{} << 2
        << "SYSTEM:5: [elsewhere] Password: a settings file holds no password";
    QTest::newRow("--store with a password")
        << ""
        << "" << QStringList{"--store", "postgresql://ana:x@db/ordav"} << 2
        << "--store: the address carries a password";
    // Going against a locked address on the command line is an error with status 2. The same
    // attempt in a user's file, a few rows down, is reported and ignored, and the run ends with 0.
    QTest::newRow("--store over a locked address")
        << office + "locked=address\n"
        << "" << QStringList{"--store", "mine.db"} << 2
        << "--store: the store's address is set for every user by SYSTEM";
    QTest::newRow("create neither yes nor no")
        << "[store]\ncreate=maybe\n"
        << "" << QStringList{} << 2 << "SYSTEM: [store] create must be yes or no, not 'maybe'";
    // A semicolon separates the names here and a comma does in a later row; the message must
    // single out the second name.
    QTest::newRow("locking what is not a key")
        << office + "locked=address;colour\n"
        << "" << QStringList{} << 2 << "[store] locked names 'colour'";
    QTest::newRow("a user changing a locked key is told and kept out")
        << office + "locked=address,create\n"
        << "[store]\naddress=mine.db\n"
        << QStringList{} << 0 << "USER: [store] address is set for every user by SYSTEM; ignored";
    QTest::newRow("only a system-wide file locks")
        << ""
        << "[store]\nlocked=address\n"
        << QStringList{} << 0 << "USER: [store] locked is read from a system-wide file only";
  }
  void store_settings_are_layered_and_hold_no_secret() {
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // Both files have the same name, ordav/ordav-host.ini, below different roots. The user's root
    // is .config under HOME because run_host() removes XDG_CONFIG_HOME.
    const QString system_file = dir.filePath("etc/ordav/ordav-host.ini");
    const QString user_file = dir.filePath(".config/ordav/ordav-host.ini");
    // An empty text means that the file does not exist at all, which is a different case from an
    // empty file.
    for (const auto& [path, text] : {std::pair{system_file, system}, std::pair{user_file, user}}) {
      if (text.isEmpty()) continue;
      QVERIFY(QDir().mkpath(QFileInfo(path).path()));
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text.toUtf8());
    }
    // A folder without the file first: the search goes on to the next one.
    const Run r =
        run_host(args, dir.path(),
                 {"XDG_CONFIG_DIRS=" + dir.filePath("nothing") + ":" + dir.filePath("etc")});
    QTEST(r.status, "status");
    QFETCH(QString, message);
    // The replacement is case-sensitive, so "every user" in a message stays as it is and only the
    // capitals become paths.
    message.replace("SYSTEM", system_file).replace("USER", user_file);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Checked for all rows: an error about a password in a settings file must not print the
    // password itself.
    QVERIFY(!r.err.contains("secreto"));
  }

  void help_and_version_end_well() {
    QTemporaryDir dir;
    const Run help = run_host({"--help"}, dir.path());
    QCOMPARE(help.status, 0);
    QVERIFY2(help.out.contains("2 a usage error"), qPrintable(help.out));
    const Run version = run_host({"--version"}, dir.path());
    QCOMPARE(version.status, 0);
    // ORDAV_VERSION is a string literal joined to the one before it when compiled, so the test and
    // the version it was built with move together.
    QVERIFY2(version.out.startsWith("ordav-host " ORDAV_VERSION), qPrintable(version.out));
    const Run scripted = run_host({"--headless", "--version"}, dir.path());
    QCOMPARE(scripted.status, 0);
    QVERIFY2(scripted.out.startsWith("ordav-host " ORDAV_VERSION), qPrintable(scripted.out));
  }

  void settings_files_that_are_not_plain_files_are_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("FIFO") << "fifo"
                          << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "not a regular file";
    QTest::newRow("folder") << "folder"
                            << "not a regular file";
    QTest::newRow("too large") << "large"
                               << "larger than a settings file may be";
  }
  void settings_files_that_are_not_plain_files_are_refused() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("host.ini");
    // Opening a FIFO for reading normally blocks until a writer appears. A host that tried would
    // hang until run_host() gives up, and the status would be -1 instead of 2.
    if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The link leads to a device that never ends, so the kind of file has to be judged by the
    // link's target, before reading to the end.
    if (kind == "zero") QVERIFY(QFile::link("/dev/zero", path));
    if (kind == "folder") QVERIFY(QDir().mkpath(path));
    if (kind == "large") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      // 2 + 1000 + 1 = 1003 bytes a line, and 1100 lines make 1,103,300 bytes. They are all
      // comments, so the size is the only thing to object to.
      const QByteArray comment = "# " + QByteArray(1000, 'x') + "\n";
      for (int i = 0; i < 1100; ++i) f.write(comment);
    }
    const Run r = run_host({"--settings", path, "--screenshot", "x.png"}, dir.path());
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(path) && r.err.contains(message), qPrintable(r.err));
    QVERIFY(!QDir(dir.path()).exists("x.png"));
  }

  void a_settings_file_may_start_with_a_byte_order_mark_and_unknown_keys_are_told() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("host.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        "\xEF\xBB\xBF[session]\nuser=José María\ncolour=red\n"
        "[security]\ncontrol_security=1\n[elsewhere]\nkey=1\n");
    // The file object lives on to the end of the test, so it must be closed here for the host to
    // read the whole text.
    f.close();
    const QString trace = QDir(dir.path()).filePath("trace.jsonl");
    const Run r = run_host(
        {"--demo", "--settings", path, "--screenshot", "x.png", "--trace", trace}, dir.path());
    // Unknown keys are told on the error stream but do not fail the run, unlike the wrong values
    // that end with status 2.
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(path + ":3: unknown key 'colour' in [session]"), qPrintable(r.err));
    QVERIFY2(r.err.contains(path + ":7: unknown key 'key' in [elsewhere]"), qPrintable(r.err));
    // The accented name reached the security service whole, one character each.
    QFile t(trace);
    QVERIFY(t.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(t.readAll()).contains("\"user\":\"José María\""));
  }

  void a_tour_where_the_current_folder_cannot_be_written_goes_to_the_cache() {
    // With /proc as the working folder run_host() would make it the home as well, so HOME is
    // passed as an extra variable, which replaces that.
    QTemporaryDir home;
    // Not even root may make folders in /proc.
    const Run r = run_host({}, "/proc", {"HOME=" + home.path()});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The cache lies under HOME because run_host() removes XDG_CACHE_HOME.
    const QString folder = QDir(home.path()).filePath(".cache/ordav/tour");
    QVERIFY2(r.out.split('\n').front().contains("into " + folder), qPrintable(r.out));
    QVERIFY(QFile::exists(QDir(folder).filePath("05-pregunta.png")));
  }
};

QTEST_MAIN(HostTests)
#include "host_tests.moc"
