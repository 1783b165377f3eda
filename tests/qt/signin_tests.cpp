// Signing in on the desktop and defining control security from the panel, through
// the real widgets offscreen, on a real SQLite store: the first run, a good sign-in,
// wrong passwords and their waits, lockout, signing out; the definition window's
// change, save, cancel and a store that refuses the save; and the whole round: an
// administrator greys "?Button7" for OPER, and a user of OPER finds it greyed, here
// and in a second host process on the same file, while a user of CONT does not.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "host/desktop/signin_session.h"
#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "runtime/thread.h"
#include "security/audit.h"
#include "security/fault_seam.h"
#include "security/store.h"
#include "tests/qt/desktop_harness.h"

namespace {

const sec::Actor kTest{"test", "signin_tests"};
constexpr const char* kAdminPassword = "secreto-de-admin";

// A store with its administrator, olga of OPER and pedro of CONT, everyone allowed
// everything.
void make_store(const std::string& path) {
  auto store = make_test_store(path, kAdminPassword, kTest);
  store->add_group({"CONT", "Contables"}, kTest);
  store->add_user({"olga", "OPER", "clave-de-olga", false, false}, kTest);
  store->add_user({"pedro", "CONT", "clave-de-pedro", false, false}, kTest);
  sec::Rule everyone;
  everyone.application = "*";
  everyone.procedure = "*";
  everyone.rights = sec::Rights::all();
  store->set_rule(everyone, kTest);
}

std::vector<std::string> audit_actions(const std::string& path, const std::string& user) {
  auto store = sec::Store::open(path);
  sec::AuditFilter f;
  f.user = user;
  std::vector<std::string> out;
  for (const sec::AuditEntry& e : store->query_audit(f)) out.push_back(e.action);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

class SignInTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { harness_ = std::make_unique<DesktopHarness>(); }
  void cleanupTestCase() { harness_.reset(); }
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath("security.db").toStdString();
  }
  void cleanup() {
    sec::fault_seam::clear();
    harness_->close_windows();
    sign_in_.reset();  // signs out and lets the store go
    Rundel::reset_session();
  }

  void first_run_creates_the_store_and_its_administrator() {
    begin();
    QVERIFY(window()->first_run());
    QVERIFY(!QFile::exists(QString::fromStdString(path_)));  // nothing before the person says
    harness_->keep_screenshot("signin-first-run.png");
    struct Try {
      const char* name;
      const char* password;
      const char* again;
      const char* says;
    };
    const Try refused[] = {
        {"admin", "corta", "corta", "al menos 8 caracteres"},
        {"admin", "clave-larga-1", "clave-larga-2", "no coinciden"},
        {" admin", "clave-larga-1", "clave-larga-1", "no puede empezar por un espacio"},
    };
    for (const Try& t : refused) {
      fill(t.name, t.password, t.again);
      QVERIFY2(window()->message()->text().contains(t.says),
               qPrintable(window()->message()->text()));
      QVERIFY(!QFile::exists(QString::fromStdString(path_)));
    }
    fill("maria", "clave-de-maria", "clave-de-maria");
    QVERIFY(wait_for_panel());
    QCOMPARE(Kevo55::store::signed_in_user(), std::string("maria"));
    QCOMPARE(std::string(Kevo::GRUPO.get().clipped()), std::string("ADM"));
    QVERIFY(harness_->dock()->isVisible());
    const auto actions = audit_actions(path_, "maria");
    QVERIFY(has(actions, "store-created"));
    QVERIFY(has(actions, "sign-in"));
  }

  // An office's desktop (no first run) on a store that is not there, then one that
  // is no store: each said in Spanish, nothing to fill in, nothing created, until the
  // store the administrator made is there and the person tries again.
  void a_desktop_that_may_not_create_a_store_says_so_and_tries_again() {
    begin(1, false);
    QVERIFY(!window()->first_run());
    QVERIFY(window()->findChild<QLineEdit*>("signin user") == nullptr);
    QVERIFY2(window()->message()->text().contains("este equipo no puede crearlo"),
             qPrintable(window()->message()->text()));
    QVERIFY(!QFile::exists(QString::fromStdString(path_)));
    harness_->keep_screenshot("signin-no-store.png");

    {
      QFile junk(QString::fromStdString(path_));
      QVERIFY(junk.open(QIODevice::WriteOnly));
      junk.write(QByteArray(8192, 'x'));
    }
    QTest::mouseClick(button("signin retry"), Qt::LeftButton);
    QTRY_VERIFY(window() != nullptr && window()->isVisible() &&
                window()->message()->text().contains("no es un almacén de seguridad"));
    QVERIFY(!window()->message()->text().contains("database"));  // the English stays out

    QVERIFY(QFile::remove(QString::fromStdString(path_)));
    make_store(path_);
    QTest::mouseClick(button("signin retry"), Qt::LeftButton);
    QTRY_VERIFY(window() != nullptr && window()->findChild<QLineEdit*>("signin user") != nullptr);
    fill("olga", "clave-de-olga");
    QVERIFY(wait_for_panel());
  }

  void a_good_password_opens_the_panel_with_the_users_session() {
    make_store(path_);
    begin();
    QVERIFY(!window()->first_run());
    harness_->keep_screenshot("signin.png");
    fill("olga", "clave-de-olga");
    QVERIFY(wait_for_panel());
    QCOMPARE(std::string(Kevo::USUARIO.get().view()), std::string("olga"));
    QCOMPARE(std::string(Kevo::GRUPO.get().clipped()), std::string("OPER"));
    QCOMPARE(std::string(Kevo::APLICACION.get().clipped()), std::string("CORVENA"));
    QCOMPARE(std::string(Kevo::CNFOPCION.get().clipped()), std::string("2.5"));
    QCOMPARE(harness_->desktop().window().windowTitle(), QString("olga"));
    QVERIFY(sign_in_->sign_out_action()->isEnabled());
  }

  // A password an administrator set opens nothing: the same window asks for one of
  // the user's own, telling the store's rules as it is typed; the panel opens after.
  void a_password_an_administrator_set_is_replaced_before_the_panel_opens() {
    make_store(path_);
    sec::Store::open(path_)->set_password("olga", "provisional-de-olga", kTest);
    begin();
    fill("olga", "provisional-de-olga");
    QTRY_VERIFY(window()->choosing_password());
    QCOMPARE(harness_->desktop().panels_opened(), panels_before_);
    QVERIFY(window()->isVisible());
    QCOMPARE(window()->windowTitle(), QString("Contraseña nueva"));
    auto* p = window()->findChild<QLineEdit*>("signin password");
    auto* a = window()->findChild<QLineEdit*>("signin password again");
    auto* hint = window()->findChild<QLabel*>("signin hint");
    QVERIFY(p && a && hint);
    QCOMPARE(p->echoMode(), QLineEdit::Password);
    QCOMPARE(a->echoMode(), QLineEdit::Password);
    QVERIFY(!window()->findChild<QLineEdit*>("signin user")->isEnabled());
    // The same password again is no new one; the store says so and nothing opens.
    QTest::keyClicks(p, "corta");
    QTRY_VERIFY(hint->text().contains("faltan 3"));
    p->clear();
    QTest::keyClicks(p, "provisional-de-olga");
    QTest::keyClicks(a, "provisional-de-olga");
    QTRY_VERIFY(hint->text().contains("cumple"));
    QTest::keyClick(a, Qt::Key_Return);
    QTRY_VERIFY(!window()->busy() && window()->message()->text().contains("distinta"));
    QCOMPARE(harness_->desktop().panels_opened(), panels_before_);
    QTest::keyClicks(p, "elegida-por-olga");
    QTest::keyClicks(a, "elegida-por-olgx");
    QTest::keyClick(a, Qt::Key_Return);
    QTRY_VERIFY(window()->message()->text().contains("no coinciden"));
    QTest::keyClicks(p, "elegida-por-olga");
    QTest::keyClicks(a, "elegida-por-olga");
    QTest::keyClick(a, Qt::Key_Return);
    QVERIFY(wait_for_panel());
    QCOMPARE(std::string(Kevo::USUARIO.get().view()), std::string("olga"));
    QVERIFY(!sec::Store::open(path_)->find_user("olga")->must_change_password);
    QVERIFY(has(audit_actions(path_, "olga"), sec::audit::kPasswordChanged));
  }

  // Leaving instead leaves nobody signed in, and the password stays the one given.
  void leaving_the_new_password_signs_out() {
    make_store(path_);
    sec::Store::open(path_)->set_password("olga", "provisional-de-olga", kTest);
    begin();
    fill("olga", "provisional-de-olga");
    QTRY_VERIFY(window()->choosing_password());
    QTest::mouseClick(button("signin quit"), Qt::LeftButton);
    QTRY_VERIFY(!window() || !window()->isVisible());
    QCOMPARE(Kevo55::store::signed_in_user(), std::string());
    QVERIFY(!Kevo55::store::must_change_password());
    QVERIFY(sec::Store::open(path_)->find_user("olga")->must_change_password);
  }

  void after_a_failure_the_window_waits_without_blocking() {
    make_store(path_);
    begin(60000);  // a wait far longer than the test
    fill("olga", "mala-clave");
    QTRY_VERIFY(!window()->busy());
    QVERIFY(window()->waiting());
    QCOMPARE(window()->last_wait(), 1);
    QVERIFY(window()->message()->text().contains("Espere 1 s"));
    // The window answers while it waits (a timer, not a blocked thread), but the
    // next try must wait its turn.
    auto* p = window()->findChild<QLineEdit*>("signin password");
    QTest::keyClicks(p, "clave-de-olga");
    QCOMPARE(p->text(), QString("clave-de-olga"));
    QVERIFY(!button("signin ok")->isEnabled());
    QTest::keyClick(p, Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(!window()->busy());
    QCOMPARE(harness_->desktop().panels_opened(), panels_before_);
    QVERIFY(harness_->panel() == nullptr);
  }

  void a_wrong_user_or_password_says_the_same_and_waits_longer_each_time() {
    make_store(path_);
    begin();
    struct Try {
      const char* user;
      int wait;  // in delay units
    };
    const Try tries[] = {{"olga", 1}, {"nadie", 1}, {"olga", 2}, {"olga", 4}};
    for (const Try& t : tries) {
      fill(t.user, "mala-clave");
      QTRY_VERIFY(!window()->busy());
      QCOMPARE(first_line(window()->message()->text()),
               QString("Usuario o contraseña incorrectos."));
      QCOMPARE(window()->last_wait(), t.wait);
    }
    QVERIFY(window()->isVisible());
    QCOMPARE(harness_->desktop().panels_opened(), panels_before_);
    QVERIFY(harness_->panel() == nullptr);
    const auto actions = audit_actions(path_, "olga");
    QCOMPARE(std::count(actions.begin(), actions.end(), std::string("sign-in-failed")), 3);
  }

  void five_failures_lock_the_user_until_an_administrator_unlocks() {
    make_store(path_);
    begin();
    for (int i = 0; i < sec::kLockoutThreshold; ++i) {
      fill("olga", "mala-clave");
      QTRY_VERIFY(!window()->busy());
      QTRY_VERIFY(!window()->waiting());
    }
    QVERIFY2(window()->message()->text().contains("bloqueado"),
             qPrintable(window()->message()->text()));
    fill("olga", "clave-de-olga");
    QTRY_VERIFY(!window()->busy());
    QVERIFY(window()->message()->text().contains("bloqueado"));
    // Whoever is at the keyboard is not told how to unlock it.
    QVERIFY(!window()->message()->text().contains("ordav-admin"));
    harness_->keep_screenshot("signin-locked.png");
    QTRY_VERIFY(!window()->waiting());
    {
      auto store = sec::Store::open(path_);
      store->unlock_user("olga", kTest);
    }
    fill("olga", "clave-de-olga");
    QVERIFY(wait_for_panel());
  }

  void signing_out_closes_every_window_and_asks_again() {
    make_store(path_);
    begin();
    fill("pedro", "clave-de-pedro");
    QVERIFY(wait_for_panel());
    const rt::ThreadNo panel = harness_->desktop().panel_thread();
    QTest::mouseClick(harness_->control("?BUTTON1"), Qt::LeftButton);  // Dulvo:BrwBAT
    QTRY_VERIFY(harness_->display().views().size() >= 2);
    sign_in_->sign_out_action()->trigger();
    QTRY_VERIFY(harness_->display().views().empty());
    QVERIFY(rt::running_threads().empty());
    QVERIFY(!rt::is_running(panel));
    QCOMPARE(Kevo55::store::signed_in_user(), std::string());
    QVERIFY(window() != nullptr && window()->isVisible());
    QVERIFY(!sign_in_->sign_out_action()->isEnabled());
    const auto actions = audit_actions(path_, "pedro");
    QVERIFY(has(actions, "procedure-started"));
    QVERIFY(has(actions, "sign-out"));
    // Someone else signs in on the same desktop and gets a panel of their own.
    fill("olga", "clave-de-olga");
    QVERIFY(wait_for_panel());
    QVERIFY(harness_->desktop().panel_thread() != panel);
  }

  // Typed names and passwords reach the store as UTF-8: "José" signs in, a Cyrillic
  // password is itself and not "??????-??????", and the session holds "José" in
  // Latin-1.
  void a_name_and_password_beyond_ascii_sign_in_as_typed() {
    make_store(path_);
    {
      auto store = sec::Store::open(path_);
      store->add_user({"José", "OPER", "пароль-секрет", false, false}, kTest);
    }
    begin();
    fill("José", "ЖЖЖЖЖЖ-ЖЖЖЖЖЖ");
    QTRY_VERIFY(!window()->busy());
    QCOMPARE(first_line(window()->message()->text()), QString("Usuario o contraseña incorrectos."));
    QTRY_VERIFY(!window()->waiting());
    fill("José", "пароль-секрет");
    QVERIFY(wait_for_panel());
    QCOMPARE(Kevo55::store::signed_in_user(), std::string("José"));
    QCOMPARE(Kevo::USUARIO.get().str(), std::string("Jos\xE9"));
  }

  void a_denied_procedure_opens_no_window_says_so_and_is_audited() {
    make_store(path_);
    {
      auto store = sec::Store::open(path_);
      store->set_rule(
          {"CORVENA", sec::Subject::user("olga"), "Pelun:BrwLMT", sec::Effect::Deny, {}}, kTest);
    }
    sign_in_as("olga", "clave-de-olga");
    harness_->expand_all();
    harness_->double_click_row(harness_->row_of("Factores Integrales"));
    QTRY_COMPARE(harness_->desktop().window().notice()->text(),
                 QString("Sin permiso para Factores Integrales"));
    QTRY_VERIFY(rt::running_threads().size() == 1);  // the panel's alone
    QCOMPARE(harness_->display().views().size(), std::size_t{1});
    QVERIFY(Kevo55::store::flush_audit().ok());
    auto store = sec::Store::open(path_);
    sec::AuditFilter f;
    f.user = "olga";
    f.action = sec::audit::kProcedureRefused;
    const auto refused = store->query_audit(f);
    QCOMPARE(refused.size(), std::size_t{1});
    QCOMPARE(refused[0].procedure, std::string("Pelun:BrwLMT"));
    QVERIFY2(refused[0].detail.find("user:olga deny Pelun:BrwLMT") != std::string::npos,
             refused[0].detail.c_str());
    QVERIFY(!has(audit_actions(path_, "olga"), "procedure-started"));
  }

  void the_definition_window_saves_cancels_and_survives_a_failing_store() {
    make_store(path_);
    sign_in_as("admin", kAdminPassword);
    // Cancel with unsaved edits asks first: Cancel there keeps the window and its
    // edits, No closes it and writes nothing.
    QWidget* w = open_definition();
    QVERIFY(w != nullptr);
    harness_->keep_screenshot("definition-window.png");
    choose(w, "?SEGURIDAD3", 1);
    click(w, "?CANCELAR");
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    QVERIFY(harness_->display().open_boxes().front()->text().contains("¿Desea guardarlos"));
    harness_->display().open_boxes().front()->button(QMessageBox::Cancel)->click();
    QTRY_VERIFY(harness_->display().open_boxes().empty());
    harness_->settle();
    QVERIFY(definition() != nullptr);
    QCOMPARE(combo(w, "?SEGURIDAD3")->currentIndex(), 1);
    click(w, "?CANCELAR");
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    harness_->display().open_boxes().front()->button(QMessageBox::No)->click();
    QTRY_VERIFY(harness_->display().find("Kevo045$Kevo045") == nullptr);
    QVERIFY(control_rules().empty());

    // Ctrl+W with no edits closes at once; with edits it offers to save, and Yes does.
    w = open_definition();
    QVERIFY(w != nullptr);
    harness_->desktop().window().close_current();
    QTRY_VERIFY(harness_->display().find("Kevo045$Kevo045") == nullptr);
    QVERIFY(harness_->display().open_boxes().empty());
    w = open_definition();
    QVERIFY(w != nullptr);
    choose(w, "?SEGURIDAD3", 2);
    harness_->desktop().window().close_current();
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    harness_->display().open_boxes().front()->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(harness_->display().find("Kevo045$Kevo045") == nullptr);
    const auto saved = control_rules();
    QCOMPARE(saved.size(), std::size_t{1});
    {
      // Back as it was, for what follows.
      sec::ControlSecurityChange undo;
      undo.application = "CORVENA";
      undo.procedure = "Ordav:TreeApp";
      undo.group = saved.front().group;
      undo.controls.push_back({saved.front().control, ' ', ' '});
      sec::Store::open(path_)->define_control_security(undo, kTest);
    }
    QVERIFY(control_rules().empty());

    // The store refuses the save: one message, the window stays with the edits.
    w = open_definition();
    QVERIFY(w != nullptr);
    choose(w, "?GRUPO", 2);  // OPER
    choose(w, "?SEGURIDAD3", 1);
    tick(w, "?DEFINIDA");
    sec::fault_seam::inject(sec::Fault::Locked);
    click(w, "?GUARDAR");
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    QMessageBox* box = harness_->display().open_boxes().front();
    QVERIFY(box->text().contains("No se ha guardado nada"));
    harness_->keep_screenshot("definition-store-failure.png");
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(harness_->display().open_boxes().empty());
    harness_->settle();
    sec::fault_seam::clear();
    QVERIFY(control_rules().empty());
    w = definition();
    QVERIFY(w != nullptr);
    QCOMPARE(combo(w, "?SEGURIDAD3")->currentIndex(), 1);
    QCOMPARE(combo(w, "?GRUPO")->currentIndex(), 2);

    // Saved once the store takes it; the window closes.
    click(w, "?GUARDAR");
    QTRY_VERIFY(harness_->display().find("Kevo045$Kevo045") == nullptr);
    const auto rules = control_rules();
    QCOMPARE(rules.size(), std::size_t{1});
    QCOMPARE(rules.front().control, std::string("?Button7"));
    QCOMPARE(rules.front().group, std::string("OPER"));
    const std::string answer{rules.front().noejec, rules.front().ver};
    QCOMPARE(answer, std::string("1D"));
    QVERIFY(has(audit_actions(path_, ""), "control-security-set"));
  }

  void greyed_for_oper_here_and_in_another_process_not_for_cont() {
    make_store(path_);
    sign_in_as("admin", kAdminPassword);
    QWidget* w = open_definition();
    QVERIFY(w != nullptr);
    tick(w, "?DEFINIDA");
    choose(w, "?GRUPO", 2);       // OPER
    choose(w, "?SEGURIDAD3", 1);  // ?Button7: always greyed
    click(w, "?GUARDAR");
    QTRY_VERIFY(harness_->display().find("Kevo045$Kevo045") == nullptr);

    struct Who {
      const char* user;
      const char* password;
      bool greyed;
    };
    for (const Who& who :
         {Who{"olga", "clave-de-olga", true}, Who{"pedro", "clave-de-pedro", false}}) {
      sign_in_->sign_out_action()->trigger();
      fill(who.user, who.password);
      QVERIFY(wait_for_panel());
      auto* expand = qobject_cast<QPushButton*>(harness_->control("?BUTTON7"));
      QVERIFY(expand != nullptr);
      QCOMPARE(expand->text(), QString("&Expandir Todo"));
      QCOMPARE(expand->isEnabled(), !who.greyed);
      QVERIFY(expand->isVisible());
      if (who.greyed) harness_->keep_screenshot("signin-oper-greyed.png");

      // Another host process on the same store file answers the same.
      QTemporaryDir other;
      const QString script = other.filePath("other.script");
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QString("store %1\nsignin %2 %3\nopen\ndump\n")
                  .arg(QString::fromStdString(path_), who.user, who.password)
                  .toUtf8());
      f.close();
      QProcess p;
      p.setWorkingDirectory(other.path());
      p.start(QString(ORDAV_BIN_DIR) + "/ordav-host", {"--headless", script});
      QVERIFY(p.waitForFinished(60000));
      QCOMPARE(p.exitCode(), 0);
      bool seen = false;
      for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.contains("\"event\":\"dump\"")) continue;
        const QString expected = QString("\"?BUTTON7\":{\"hidden\":false,\"disabled\":%1")
                                     .arg(who.greyed ? "true" : "false");
        QVERIFY2(line.contains(expected.toUtf8()), line.constData());
        seen = true;
      }
      QVERIFY(seen);
    }
  }

 private:
  void begin(int delay_unit_ms = 1, bool may_create = true) {
    sign_in_ = std::make_unique<host::StoreSignIn>(harness_->desktop(), path_, may_create);
    sign_in_->delay_unit_ms = delay_unit_ms;
    panels_before_ = harness_->desktop().panels_opened();
    sign_in_->show();
    QTRY_VERIFY(window() != nullptr && window()->isVisible());
  }
  void sign_in_as(const char* user, const char* password) {
    begin();
    fill(user, password);
    QVERIFY(wait_for_panel());
  }
  host::SignInWindow* window() const { return sign_in_ ? sign_in_->window() : nullptr; }
  QPushButton* button(const char* name) const {
    return window()->findChild<QPushButton*>(QString(name));
  }
  // Types as a person would; a character beyond ASCII, which the test library cannot
  // send as a key, arrives as an input method's text does.
  static void type_into(QLineEdit* edit, const char* text) {
    const QString t = QString::fromUtf8(text);
    bool ascii = true;
    for (const QChar c : t) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
      QTest::keyClicks(edit, t);
    } else {
      edit->insert(t);
    }
  }
  // Types into the window's boxes as a person would and presses Enter.
  void fill(const char* user, const char* password, const char* again = nullptr) {
    QTRY_VERIFY(!window()->busy() && !window()->waiting());
    auto* u = window()->findChild<QLineEdit*>("signin user");
    auto* p = window()->findChild<QLineEdit*>("signin password");
    u->clear();
    type_into(u, user);
    p->clear();
    type_into(p, password);
    if (again != nullptr) {
      auto* a = window()->findChild<QLineEdit*>("signin password again");
      a->clear();
      QTest::keyClicks(a, again);
    }
    QTest::mouseClick(button("signin ok"), Qt::LeftButton);
  }
  bool wait_for_panel() {
    const int before = harness_->desktop().panels_opened();
    QElapsedTimer t;
    t.start();
    while (harness_->desktop().panels_opened() == before) {
      if (t.elapsed() > 30000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    harness_->settle();
    return harness_->panel() != nullptr;
  }
  static QString first_line(const QString& text) { return text.section('\n', 0, 0); }

  QWidget* definition() {
    qtd::WindowView* v = harness_->display().find("Kevo045$Kevo045");
    return v;
  }
  // Alt+F12 on the panel, Yes to the question; the definition window once it shows.
  QWidget* open_definition() {
    harness_->tree()->setFocus();
    QTest::keyClick(harness_->tree(), Qt::Key_F12, Qt::AltModifier);
    if (!QTest::qWaitFor([&] { return harness_->display().open_boxes().size() == 1; }, 10000))
      return nullptr;
    harness_->display().open_boxes().front()->button(QMessageBox::Yes)->click();
    if (!QTest::qWaitFor([&] { return definition() != nullptr; }, 10000)) return nullptr;
    harness_->settle();
    return definition();
  }
  static QComboBox* combo(QWidget* w, const char* name) {
    return w->findChild<QComboBox*>(QString(name));
  }
  // Picks entry `index` (from 0) with the keyboard, as a person would.
  void choose(QWidget* w, const char* name, int index) {
    QComboBox* box = combo(w, name);
    QVERIFY2(box != nullptr, name);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(box, Qt::Key_Down);
    harness_->settle();
    QCOMPARE(box->currentIndex(), index);
  }
  void tick(QWidget* w, const char* name) {
    auto* check = w->findChild<QCheckBox*>(QString(name));
    QVERIFY2(check != nullptr, name);
    QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(6, check->height() / 2));
    harness_->settle();
  }
  void click(QWidget* w, const char* name) {
    auto* b = w->findChild<QPushButton*>(QString(name));
    QVERIFY2(b != nullptr, name);
    QTest::mouseClick(b, Qt::LeftButton);
  }
  std::vector<sec::ControlRule> control_rules() {
    return sec::Store::open(path_)->list_control_rules("CORVENA", "Ordav:TreeApp");
  }

  std::unique_ptr<DesktopHarness> harness_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::string path_;
  std::unique_ptr<host::StoreSignIn> sign_in_;
  int panels_before_ = 0;
};

QTEST_MAIN(SignInTests)
#include "signin_tests.moc"
