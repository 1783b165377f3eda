/*
 * Begins and ends the desktop's sessions against a security store. show() works out which form the
 * sign-in window takes (a problem, a first run or a plain sign-in), and the window's callback
 * leads to signed_in(), which sets the title and starts the panel; sign_in_demonstration() reaches
 * the same method without a window. sign_out() and session_ended() close the session's windows,
 * have the audit written and go back to show(), which uses the store that is still open. The
 * service and the main window hold callbacks with `this` in them, so the destructor takes those
 * back before anything else.
 */
#include "host/desktop/signin_session.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QSysInfo>
#include <QUuid>
#include <chrono>
#include <cstdio>

#include "display/qt/text.h"
#include "host/desktop/desktop_app.h"
#include "menu/catalogue.h"
#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"
#include "security/address.h"
#include "security/errors.h"

namespace host {

namespace {

// Audit entries that could not be written are said on standard error, never lost
// without a word: the session has ended, so there is no window left to tell.
void report_lost_audit() {
  if (const auto flushed = Kevo55::store::flush_audit(); !flushed)
    std::fprintf(stderr, "ordav-host: the audit trail: %s\n", flushed.fault().text().c_str());
}

// The demonstration user of the throwaway store; its password is made afresh for
// each run and never leaves this process.
constexpr const char* kDemonstrationUser = "DEMO";

// An application held as "CORVENA" comes out as "Corvena", the spelling signed_in() compares with;
// a blank one gives the same.
QString title_of_application() {
  QString t = QString::fromStdString(std::string(rt::clip(Kevo::APLICACION.get().view())))
                  .trimmed()
                  .toLower();
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t.isEmpty() ? QString("Corvena") : t;
}

std::string random_password() {
  std::string out;
  // Two identifiers of 16 bytes make 64 hexadecimal digits.
  const QByteArray bytes = QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122();
  out.assign(bytes.toHex().constData());
  return out;
}

}  // namespace

base::Result<void> refuse_hand_set_session(const Command& c, const std::string& settings_file) {
  if (c.demo) return base::Done();
  const std::pair<const char*, bool> given[] = {
      {"--user", c.user.has_value()},
      {"--group", c.group.has_value()},
      {"--application", c.application.has_value()},
      {"--hide-tree", c.hide_tree.has_value()},
      {"--floating", c.floating.has_value()},
      {"--version-text", c.version.has_value()},
      {"--rights", c.rights.has_value()},
      {"--control-security", c.control_security.has_value()},
      {"--deny", !c.deny.empty()},
      {"--scc", !c.scc.empty()},
  };
  for (const auto& [option, set] : given) {
    if (set)
      return base::Fault{"", std::string(option) +
                                 " sets the session by hand, which only the demonstration mode "
                                 "does (add --demo); with a security store the session comes "
                                 "from signing in"};
  }
  if (!QFileInfo(qtd::from_runtime(settings_file)).isFile()) return base::Done();
  cl::INIClass file;
  file.Init(settings_file);
  // Has to be kept in step with the keys read_settings() fetches. The [store] keys are not listed,
  // so a file that holds just those passes. The presence of a key is what counts, not its value.
  const std::pair<const char*, const char*> keys[] = {
      {"session", "user"},      {"session", "group"},    {"session", "application"},
      {"session", "hide_tree"}, {"session", "floating"}, {"session", "version"},
      {"session", "rights"},    {"security", "deny"},    {"security", "control_security"},
      {"security", "scc"},
  };
  for (const auto& [section, key] : keys) {
    if (file.TryFetch(section, key)) {
      return base::Fault{settings_file,
                         std::string("[") + section + "] " + key +
                             " sets the session by hand, which only the demonstration mode reads "
                             "(add --demo); with a security store the session comes from "
                             "signing in"};
    }
  }
  return base::Done();
}

StoreSignIn::StoreSignIn(Desktop& desktop, std::string address, bool may_create)
    : desktop_(desktop),
      address_(std::move(address)),
      may_create_(may_create),
      origin_("desktop@" + QSysInfo::machineHostName().toStdString()),
      context_(std::make_unique<QObject>()) {
  // Acerca de Corvena names the store, never with a password.
  desktop_.window().store_in_use = [this] {
    // Parsed at the moment of asking, as sign_in_demonstration() changes address_ after this is
    // set; an address that does not parse must not throw into the window.
    try {
      const sec::StoreAddress parsed = sec::parse_address(address_);
      return QString("%1 (%2)").arg(
          QString::fromStdString(parsed.display()),
          parsed.backend == sec::Backend::PostgreSQL ? "PostgreSQL" : "SQLite");
    } catch (const std::exception&) {
      return QString("(dirección no válida)");
    }
  };

  // Archivo > Cerrar sesión, above Salir.
  QMenuBar* bar = desktop_.window().menuBar();
  QMenu* file = bar->actions().isEmpty() ? nullptr : bar->actions().front()->menu();
  if (file != nullptr) {
    sign_out_ = new QAction("&Cerrar sesión", &desktop_.window());
    sign_out_->setObjectName("sign out");
    sign_out_->setStatusTip("Cierra todas las ventanas y vuelve a pedir usuario y contraseña");
    sign_out_->setEnabled(false);
    QAction* first = file->actions().isEmpty() ? nullptr : file->actions().front();
    // Both inserts go before the old first entry, giving sign-out, separator, old entries; with a
    // null `first` Qt appends instead.
    file->insertAction(first, sign_out_);
    file->insertSeparator(first);
    QObject::connect(sign_out_, &QAction::triggered, context_.get(), [this] { sign_out(); });
  }
  Kevo55::store::on_session_ended([this] { ended_.post([this] { session_ended(); }); });
}

// Signing out precedes the flush, so that its audit entry is among those written, and the store is
// let go last. As this is done in the body, the temporary folder of a demonstration store, being a
// member, is removed afterwards.
StoreSignIn::~StoreSignIn() {
  Kevo55::store::on_session_ended(nullptr);
  desktop_.window().store_in_use = nullptr;
  if (Kevo55::store::active()) {
    Kevo55::store::sign_out();
    report_lost_audit();
    Kevo55::store::leave();
  }
  delete window_.data();
}

void StoreSignIn::show(const std::string& notice) {
  SignInWindow::Options o;
  o.notice = notice;
  o.address = address_;
  o.origin = origin_;
  o.delay_unit_ms = delay_unit_ms;
  // The store's own line goes to standard error for the administrator; the window
  // says what it means in Spanish.
  auto problem = [&o](const std::string& english, sec::Fault fault) {
    std::fprintf(stderr, "ordav-host: %s\n", english.c_str());
    o.problem = store_problem_for_people(fault, o.address_display).toStdString();
  };
  o.address_display = address_;
  try {
    const sec::StoreAddress parsed = sec::parse_address(address_);
    o.address_display = parsed.display();
    // No file yet: the first run makes it, once the person has named its
    // administrator. Nothing is created before that.
    o.first_run = parsed.backend == sec::Backend::SQLite &&
                  !QFileInfo::exists(qtd::from_runtime(parsed.target));
  } catch (const sec::StoreError& e) {
    o.address_display = "(dirección no válida)";
    problem(e.what(), e.fault());
  }
  if (!o.first_run && o.problem.empty()) {
    // After sign_out() the store is still open and is used as it is; after a retry, leave() has
    // been called and the store is opened afresh.
    if (!Kevo55::store::active() || !Kevo55::store::current()) {
      sec::OpenOptions open;
      open.access = sec::Access::Client;  // a desktop acts for whoever signs in
      if (const auto used = Kevo55::store::use(address_, origin_, open); !used)
        problem(used.fault().text(), Kevo55::store::fault_kind());
    }
    if (const std::shared_ptr<sec::Store> store = Kevo55::store::current()) {
      try {
        // A store that exists but holds nothing yet is a first run as well. For PostgreSQL this is
        // the one test that can tell, since the file test above covers SQLite alone.
        if (store->empty()) {
          o.first_run = true;
        } else {
          for (const sec::Application& a : store->list_applications())
            o.applications.push_back(a.code);
        }
      } catch (const sec::StoreError& e) {
        problem(e.what(), e.fault());
      } catch (const std::exception& e) {
        problem(e.what(), sec::Fault::Internal);
      }
    }
  }
  if (o.first_run && !may_create_) {
    // An office's desktop never makes a store of its own: it says so and waits for
    // the administrator.
    o.first_run = false;
    // With a problem set, the window offers a retry and no fields, so nothing can be created from
    // it.
    o.problem = QString(
                    "No hay ningún almacén de seguridad en %1, y este equipo no puede "
                    "crearlo. Pida al administrador que lo prepare (ordav-admin init).")
                    .arg(QString::fromStdString(o.address_display))
                    .toStdString();
  }
  delete window_.data();
  window_ = new SignInWindow(&desktop_.window(), o);
  window_->on_signed_in = [this] { signed_in(); };
  window_->on_quit = [this] {
    if (on_quit) on_quit();
  };
  window_->on_retry = [this] {
    // Queued: the window that asked goes away in show().
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
          Kevo55::store::leave();
          show();
        },
        Qt::QueuedConnection);
  };
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// Runs once the store has accepted the user, whose name is read back from it for the title. The
// order is on_accepted, title and notice, panel, on_signed_in.
void StoreSignIn::signed_in() {
  if (on_accepted) on_accepted();
  // Window titles end with the application's name by themselves ("olga — Corvena").
  QString title = qtd::from_runtime(Kevo55::store::signed_in_user());
  if (title_of_application() != "Corvena") title += " — " + title_of_application();
  desktop_.window().setWindowTitle(title);
  desktop_.window().show_notice(
      QString("Sesión de %1").arg(qtd::from_runtime(Kevo55::store::signed_in_user())));
  if (sign_out_ != nullptr) sign_out_->setEnabled(true);
  desktop_.start_panel();
  if (on_signed_in) on_signed_in();
}

// Goes through folder, opening with `create`, first administrator and sign-in, and returns the
// reason at the first step that fails. Success ends in signed_in(), as it does from the window,
// and returns an empty text.
std::string StoreSignIn::sign_in_demonstration() {
  throwaway_ = std::make_unique<QTemporaryDir>();
  if (!throwaway_->isValid()) return "no temporary folder for the demonstration store";
  // The throwaway store's path replaces the address given to the constructor, so a later show() or
  // Acerca de Corvena refers to this store.
  address_ = qtd::to_runtime(throwaway_->filePath("security.db"));
  sec::OpenOptions open;
  open.create = true;
  open.password_cost = sec::PasswordCost::Minimal;  // thrown away at the end of the run
  if (const auto used = Kevo55::store::use(address_, origin_, open); !used)
    return used.fault().text();
  const std::string password = random_password();
  try {
    sec::FirstAdministrator first{kDemonstrationUser, password, menu::kDefaultGroup,
                                  menu::kDefaultApplication, "1.0"};
    Kevo55::store::current()->initialize(first, sec::Actor{"ordav-host", origin_});
  } catch (const std::exception& e) {
    return e.what();
  }
  // The empty application is also what the sign-in window passes when it offers no choice.
  const Kevo55::store::SignIn in = Kevo55::store::sign_in(kDemonstrationUser, password, "");
  if (in.outcome != sec::SignInOutcome::SignedIn) return in.message;
  signed_in();
  return {};
}

// The menu entry is disabled first, so that it cannot be chosen again while events run below. The
// display is told to accept messages after its windows have been closed, ready for the next
// session.
void StoreSignIn::close_windows() {
  if (sign_out_ != nullptr) sign_out_->setEnabled(false);
  close_and_wait(desktop_.display(), std::chrono::seconds(20));
  QCoreApplication::processEvents();  // the windows' widgets go with them
  desktop_.display().accept_messages();
  desktop_.window().setWindowTitle("Corvena");
}

// The windows close while the user is still signed in to the store; the sign-out comes next and
// the audit is flushed after it. leave() is not called, so show() finds the store open.
void StoreSignIn::sign_out() {
  close_windows();
  Kevo55::store::sign_out();
  report_lost_audit();
  desktop_.window().show_notice("Sesión cerrada");
  show();
}

// Arrives through a posted call, so things may have changed since, and the reason is asked for
// here. No Kevo55::store::sign_out() follows, the store having ended the session itself.
void StoreSignIn::session_ended() {
  const std::string why = Kevo55::store::session_ended();
  if (why.empty()) return;  // someone signed in again meanwhile
  close_windows();
  report_lost_audit();
  desktop_.window().show_notice("Sesión terminada");
  show(why);
}

}  // namespace host
