// The desktop signed in to a PostgreSQL store whose server goes away in the middle of
// the session, through the real widgets offscreen: the test run's own cluster is
// restarted (every connection cut) and stopped and started again, and the desktop's
// own server process is terminated. After a restart or a termination the desktop
// works on at once, with no refusal for the reconnect and nobody typing the password
// again, and obeys a deny made after it; while the server is down a start is refused,
// the status bar says so and the refusal is audited as the store's fault once the
// server is back; and then the same start opens again. A user disabled while the
// connection was cut is not let back in: the sign-in window says the session ended.
//
// The cluster is the one every PostgreSQL test shares, so this program runs alone.
#include <QMdiSubWindow>
#include <QProcess>
#include <QtTest>
#include <fstream>

#include "host/desktop/signin_session.h"
#include "modules/kevo55/store_session.h"
#include "runtime/thread.h"
#include "security/audit.h"
#include "security/store.h"
#include "tests/qt/desktop_harness.h"

namespace {

const sec::Actor kTest{"test", "pg_restart_tests"};

std::string cluster_folder() {
  std::ifstream record(ORDAV_PG_RECORD);
  std::string folder;
  std::getline(record, folder);
  return folder;
}

// The cluster's script, as the test run's fixture runs it: restart, down, up.
bool cluster(const char* action) {
  QProcess p;
  p.start("sh",
          {QString(ORDAV_SOURCE_DIR) + "/tests/security/pg_cluster.sh", action, ORDAV_PG_RECORD});
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool psql(const std::string& folder, const QString& sql) {
  QProcess p;
  p.start("psql",
          {"-h", QString::fromStdString(folder), "-U", "ordav", "-d", "postgres", "-qc", sql});
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

}  // namespace

class PgRestartTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    folder_ = cluster_folder();
    if (folder_.empty()) QSKIP("no PostgreSQL test cluster (the ordav_pg fixture)");
    database_ = "ordav_restart_" + std::to_string(QCoreApplication::applicationPid());
    QVERIFY(psql(folder_, QString::fromStdString("CREATE DATABASE " + database_)));
    address_ = "host=" + folder_ + " dbname=" + database_ + " user=ordav";
    auto store = make_test_store(address_, "clave-del-admin", kTest);
    store->add_user({"olga", "OPER", "clave-de-olga", false, false}, kTest);
    store->set_rule(
        {"CORVENA", sec::Subject::group("OPER"), "*", sec::Effect::Allow, sec::Rights::all()},
        kTest);
    harness_ = std::make_unique<DesktopHarness>();
  }
  void cleanupTestCase() {
    // The sign-in lets go of the desktop's window, so it goes before the harness.
    sign_in_.reset();
    if (harness_) harness_.reset();
    Kevo55::store::leave();
    if (!database_.empty()) {
      cluster("up");  // a failed case may have left it down
      psql(folder_,
           QString::fromStdString("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
    }
  }

  void a_restart_mid_session_costs_nothing_and_a_later_deny_is_obeyed() {
    sign_in_as_olga();
    QVERIFY(opens("Preparacion del Analisis"));
    QVERIFY(cluster("restart"));
    // The reconnect is made at once: the next start is answered from the store, not
    // refused for the connection that was cut.
    QVERIFY(opens("Empleados"));
    deny("Pelun:BrwLMT");
    QVERIFY(!opens("Factores Integrales"));
    QTRY_COMPARE(notice(), QString("Sin permiso para Factores Integrales"));
    QVERIFY(Kevo55::store::flush_audit().ok());
    const auto refused = refusals();
    QCOMPARE(refused.size(), std::size_t{1});
    QVERIFY2(refused[0].detail.find("user:olga deny Pelun:BrwLMT") != std::string::npos,
             refused[0].detail.c_str());
  }

  void a_server_that_is_down_refuses_says_so_and_is_back_when_it_is() {
    QVERIFY(harness_->panel() != nullptr);
    QVERIFY(cluster("down"));
    QVERIFY(!opens("Oficios"));
    QTRY_COMPARE(notice(), QString("Sin permiso para Oficios"));
    QVERIFY(cluster("up"));
    QVERIFY(opens("Oficios"));
    // The refusal the server's absence caused reaches the trail, said as such.
    QVERIFY(Kevo55::store::flush_audit().ok());
    bool by_the_fault = false;
    for (const sec::AuditEntry& e : refusals()) {
      by_the_fault = by_the_fault ||
                     (e.procedure == "Brask:BrwOFI" && e.detail.rfind("store fault: ", 0) == 0);
    }
    QVERIFY(by_the_fault);
  }

  void a_terminated_server_process_costs_nothing_either() {
    QVERIFY(opens("Oficios"));
    QVERIFY(terminate_the_desktops_connections());
    QVERIFY(opens("Empleados"));
    deny("Brask:BrwOFI");
    QVERIFY(!opens("Oficios"));
    QTRY_COMPARE(notice(), QString("Sin permiso para Oficios"));
    QCOMPARE(QString::fromStdString(Kevo55::store::signed_in_user()), QString("olga"));
  }

  void a_user_disabled_while_cut_off_is_asked_to_sign_in_again() {
    QVERIFY(terminate_the_desktops_connections());
    set_olga_disabled(true);
    // The next panel's question finds the session over: nothing opens, every window
    // closes and the sign-in window says why.
    harness_->double_click_row(harness_->row_of("Empleados"));
    QTRY_VERIFY_WITH_TIMEOUT(sign_in_->window() != nullptr && sign_in_->window()->isVisible(),
                             20000);
    QVERIFY2(sign_in_->window()->message()->text().startsWith("Su sesión ha terminado"),
             qPrintable(sign_in_->window()->message()->text()));
    QCOMPARE(QString::fromStdString(Kevo55::store::signed_in_user()), QString());
    QVERIFY(harness_->panel() == nullptr);
    QCOMPARE(notice(), QString("Sesión terminada"));
    set_olga_disabled(false);
  }

 private:
  void sign_in_as_olga() {
    sign_in_ = std::make_unique<host::StoreSignIn>(harness_->desktop(), address_, false);
    QVERIFY(harness_->sign_in(*sign_in_, "olga", "clave-de-olga"));
    QVERIFY(harness_->panel() != nullptr);
    harness_->expand_all();
  }
  // Double-clicks the row and tells whether the procedure's window opened; the window
  // is closed again.
  bool opens(const char* row) {
    const int before = static_cast<int>(harness_->display().views().size());
    harness_->double_click_row(harness_->row_of(row));
    harness_->settle();
    // The procedure asks the store on its own thread; wait for it to open or to end.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && static_cast<int>(harness_->display().views().size()) == before &&
           rt::running_threads().size() > 1) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    harness_->settle();
    const bool opened = static_cast<int>(harness_->display().views().size()) > before;
    if (opened) {
      harness_->desktop().window().area()->closeAllSubWindows();
      t.restart();
      while (t.elapsed() < 10000 && static_cast<int>(harness_->display().views().size()) > before) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      }
    }
    return opened;
  }
  // Ends every server process of the store's database but the one asking.
  bool terminate_the_desktops_connections() {
    return psql(folder_, QString::fromStdString(
                             "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                             "datname = '" +
                             database_ + "' AND pid <> pg_backend_pid()"));
  }
  void set_olga_disabled(bool disabled) {
    auto store = sec::Store::open(address_);
    store->set_disabled("olga", disabled, kTest);
  }
  // Denies `procedure` to olga from another program, and waits until the desktop has
  // been told: "the next panel" is one opened after the change's notification arrived
  // (the bound docs/security.md gives), which under load can take a while.
  void deny(const std::string& procedure) {
    const std::shared_ptr<sec::Store> desktop = Kevo55::store::current();
    QVERIFY(desktop != nullptr);
    const uint64_t before = desktop->change_count();
    auto store = sec::Store::open(address_);
    store->set_rule({"CORVENA", sec::Subject::user("olga"), procedure, sec::Effect::Deny, {}},
                    kTest);
    QTRY_VERIFY_WITH_TIMEOUT(desktop->maybe_changed(before), 1500);
  }
  std::vector<sec::AuditEntry> refusals() {
    auto store = sec::Store::open(address_);
    sec::AuditFilter f;
    f.user = "olga";
    f.action = sec::audit::kProcedureRefused;
    return store->query_audit(f);
  }
  QString notice() { return harness_->desktop().window().notice()->text(); }

  std::string folder_, database_, address_;
  std::unique_ptr<DesktopHarness> harness_;
  std::unique_ptr<host::StoreSignIn> sign_in_;
};

QTEST_MAIN(PgRestartTests)
#include "pg_restart_tests.moc"
