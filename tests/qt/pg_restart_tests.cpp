// The desktop signed in to a PostgreSQL store whose server goes away in the middle of
// the session, through the real widgets offscreen: the test run's own cluster is
// restarted (every connection cut) and stopped and started again. After a restart the
// desktop works on at once, with no refusal for the reconnect, and obeys a deny made
// after it; while the server is down a start is refused, the status bar says so and
// the refusal is audited as the store's fault once the server is back; and then the
// same start opens again.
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
  void deny(const std::string& procedure) {
    auto store = sec::Store::open(address_);
    store->set_rule({"CORVENA", sec::Subject::user("olga"), procedure, sec::Effect::Deny, {}},
                    kTest);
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
