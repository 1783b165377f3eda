#include "host/desktop/signin_window.h"

#include <QAccessible>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "display/qt/text.h"
#include "menu/catalogue.h"
#include "modules/kevo55/administration.h"
#include "modules/kevo55/store_session.h"
#include "modules/kevo55/store_words.h"
#include "security/names.h"
#include "security/password.h"

namespace host {

namespace {

// The longest wait between two attempts, in delay units: 1, 2, 4, 8, then 16 for ever.
constexpr int kLongestWait = 16;

// The name and the password go to the store as typed, in UTF-8: never through the
// runtime's Latin-1, which would turn every character it lacks into '?'.
std::string text_of(const QLineEdit* edit) { return edit->text().toStdString(); }

// What is wrong with the first administrator's name or password, in the person's
// words; "" when nothing is.
QString first_run_problem(const std::string& user, const std::string& password) {
  if (user.find_first_not_of(' ') == std::string::npos)
    return "Escriba el nombre del administrador.";
  if (user.front() == ' ') return "El nombre no puede empezar por un espacio.";
  for (const unsigned char c : user) {
    if (c < 0x20 || c == 0x7F) return "El nombre no puede llevar caracteres de control.";
  }
  if (const std::string why = Kevo55::store::name_without_latin1(user); !why.empty())
    return QString::fromStdString(why);
  if (password.size() < sec::kMinPasswordLength)
    return QString("La contraseña debe tener al menos %1 caracteres.")
        .arg(static_cast<int>(sec::kMinPasswordLength));
  try {
    sec::check_name(user, "administrator name", sec::kUserWidth);
  } catch (const std::exception&) {
    return "El nombre no es válido: use letras, cifras y signos, sin caracteres de control.";
  }
  try {
    sec::check_password(password);
  } catch (const std::exception&) {
    return QString("La contraseña no es válida: entre %1 y %2 caracteres.")
        .arg(static_cast<int>(sec::kMinPasswordLength))
        .arg(static_cast<int>(sec::kMaxPasswordLength));
  }
  return {};
}

// The store's own line for the administrator, on standard error; the person reads
// what it means in Spanish.
std::string for_people(const std::string& english, sec::Fault fault,
                       const SignInWindow::Options& o) {
  std::fprintf(stderr, "ordav-host: %s\n", english.c_str());
  return store_problem_for_people(fault, o.address_display).toStdString();
}

// The sign-in's answer for the person: its own Spanish words, or the store's fault.
std::string sign_in_message(const Kevo55::store::SignIn& in, const SignInWindow::Options& o) {
  if (in.outcome == sec::SignInOutcome::SignedIn) return {};
  if (const std::string fault = Kevo55::store::fault(); !fault.empty())
    return for_people(fault, Kevo55::store::fault_kind(), o);
  return in.message;
}

}  // namespace

QString store_problem_for_people(sec::Fault fault, const std::string& address_display) {
  return QString::fromStdString(Kevo55::store_fault_for_people(fault, address_display));
}

SignInWindow::SignInWindow(QWidget* parent, Options options)
    : QDialog(parent), options_(std::move(options)) {
  setObjectName("signin");
  setModal(true);
  // The platform adds the application's name: "Iniciar sesión — Corvena".
  setWindowTitle(options_.first_run ? "Primer uso" : "Iniciar sesión");
  build();
  wait_.setInterval(std::max(1, options_.delay_unit_ms));
  connect(&wait_, &QTimer::timeout, this, [this] { tick(); });
  if (!options_.problem.empty()) {
    say(QString::fromStdString(options_.problem));
  } else if (!options_.notice.empty()) {
    say(QString::fromStdString(options_.notice));
  }
  refresh_buttons();
}

SignInWindow::~SignInWindow() {
  // The worker talks to the store only; an answer it leaves for a window that is
  // going is never read.
  if (worker_.joinable()) worker_.join();
}

void SignInWindow::build() {
  auto* outer = new QVBoxLayout(this);
  // The window takes the size its contents need, growing with a longer message.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  heading_ = new QLabel(this);
  heading_->setObjectName("signin heading");
  heading_->setWordWrap(true);
  const QString where = QString::fromStdString(options_.address_display);
  const bool unavailable = !options_.problem.empty();
  // Only a first run (with a store that can be used) says more than where the store is.
  if (options_.first_run && !unavailable) {
    heading_->setText(QString("No hay ningún almacén de seguridad en %1.\nCree el almacén y su "
                              "primer administrador, que podrá usar todas las opciones.")
                          .arg(where));
  } else {
    heading_->setText(QString("Almacén de seguridad: %1").arg(where));
  }
  outer->addWidget(heading_);

  // A store that cannot be used offers nothing to fill in: only to try again.
  if (!unavailable) {
    auto* form = form_ = new QFormLayout;
    user_ = new QLineEdit(this);
    user_->setObjectName("signin user");
    user_->setMaxLength(static_cast<int>(sec::kUserWidth));
    form->addRow(options_.first_run ? "&Administrador:" : "&Usuario:", user_);
    password_ = new QLineEdit(this);
    password_->setObjectName("signin password");
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(static_cast<int>(sec::kMaxPasswordLength));
    form->addRow("&Contraseña:", password_);
    if (options_.first_run) {
      again_ = new QLineEdit(this);
      again_->setObjectName("signin password again");
      again_->setEchoMode(QLineEdit::Password);
      again_->setMaxLength(static_cast<int>(sec::kMaxPasswordLength));
      form->addRow("&Repita la contraseña:", again_);
      auto* hint = new QLabel(
          QString("Al menos %1 caracteres.").arg(static_cast<int>(sec::kMinPasswordLength)), this);
      hint->setObjectName("signin hint");
      form->addRow("", hint);
    } else if (options_.applications.size() > 1) {
      application_ = new QComboBox(this);
      application_->setObjectName("signin application");
      for (const std::string& code : options_.applications)
        application_->addItem(QString::fromStdString(code));
      form->addRow("A&plicación:", application_);
    }
    outer->addLayout(form);
  }

  message_ = new QLabel(this);
  message_->setObjectName("signin message");
  message_->setAccessibleName("Mensaje");
  message_->setWordWrap(true);
  message_->setMinimumWidth(360);
  outer->addWidget(message_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  if (unavailable) {
    retry_ = new QPushButton("&Reintentar", this);
    retry_->setObjectName("signin retry");
    retry_->setDefault(true);
    buttons->addWidget(retry_);
    connect(retry_, &QPushButton::clicked, this, [this] {
      if (on_retry) on_retry();
    });
  } else {
    ok_ = new QPushButton(options_.first_run ? "C&rear" : "&Entrar", this);
    ok_->setObjectName("signin ok");
    ok_->setDefault(true);
    buttons->addWidget(ok_);
    connect(ok_, &QPushButton::clicked, this, [this] { submit(); });
    connect(user_, &QLineEdit::textChanged, this, [this] { refresh_buttons(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh_buttons(); });
  }
  quit_ = new QPushButton("&Salir", this);
  quit_->setObjectName("signin quit");
  buttons->addWidget(quit_);
  outer->addLayout(buttons);
  connect(quit_, &QPushButton::clicked, this, [this] { reject(); });
  if (user_ != nullptr) {
    user_->setFocus();
  } else {
    retry_->setFocus();
  }
}

void SignInWindow::reject() {
  if (busy_) return;  // the answer is on its way; leaving now would lose it
  // Leaving instead of choosing a password leaves nobody signed in.
  if (choosing_) Kevo55::store::sign_out();
  QDialog::reject();
  if (on_quit) on_quit();
}

void SignInWindow::say(const QString& text, bool problem) {
  message_->setText(text);
  message_->setStyleSheet(problem ? "color: #A01010;" : "");
  // A problem is told to a screen reader as it appears, not only when the person
  // happens to move onto the message.
  if (problem && !text.isEmpty() && QAccessible::isActive()) {
    QAccessibleEvent alert(message_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

void SignInWindow::refresh_buttons() {
  if (user_ == nullptr) return;  // nothing to fill in: the store cannot be used
  const bool filled = choosing_
                          ? !password_->text().isEmpty() && !again_->text().isEmpty()
                          : !user_->text().trimmed().isEmpty() && !password_->text().isEmpty();
  ok_->setEnabled(!busy_ && !wait_.isActive() && filled);
  quit_->setEnabled(!busy_);
  user_->setEnabled(!busy_ && !choosing_);
  password_->setEnabled(!busy_);
  if (again_ != nullptr) again_->setEnabled(!busy_);
}

void SignInWindow::submit() {
  if (busy_ || wait_.isActive() || user_ == nullptr) return;
  const std::string user = text_of(user_);
  const std::string password = text_of(password_);
  if (choosing_) {
    if (again_->text() != password_->text()) {
      say("Las dos contraseñas no coinciden.");
      password_->clear();
      again_->clear();
      password_->setFocus();
      return;
    }
    if (const auto usable = Kevo55::admin::check_password(password); !usable) {
      say(QString::fromStdString(usable.fault().text()));
      return;
    }
    run_off_the_gui(
        [password] {
          Outcome out;
          if (const auto changed = Kevo55::store::change_password(password); !changed)
            out.message = changed.fault().text();
          out.signed_in = out.message.empty();
          out.new_password = !out.signed_in;
          return out;
        },
        user);
    return;
  }
  if (options_.first_run) {
    if (again_ != nullptr && again_->text() != password_->text()) {
      say("Las dos contraseñas no coinciden.");
      password_->clear();
      again_->clear();
      password_->setFocus();
      return;
    }
    if (const QString problem = first_run_problem(user, password); !problem.isEmpty()) {
      say(problem);
      return;
    }
    const Options o = options_;
    run_off_the_gui(
        [o, user, password] {
          Outcome out;
          sec::OpenOptions open;
          open.create = true;
          open.access = sec::Access::Client;
          if (const auto used = Kevo55::store::use(o.address, o.origin, open); !used) {
            out.message = for_people(used.fault().text(), Kevo55::store::fault_kind(), o);
            return out;
          }
          try {
            const std::shared_ptr<sec::Store> store = Kevo55::store::current();
            sec::FirstAdministrator first{user, password, menu::kDefaultGroup,
                                          menu::kDefaultApplication, "1.0"};
            store->initialize(first, sec::Actor{user, o.origin});
          } catch (const sec::StoreError& e) {
            out.message = for_people(e.what(), e.fault(), o);
            return out;
          } catch (const std::exception& e) {
            out.message = for_people(e.what(), sec::Fault::Internal, o);
            return out;
          }
          out.created = true;
          const Kevo55::store::SignIn in = Kevo55::store::sign_in(user, password, "");
          out.signed_in = in.outcome == sec::SignInOutcome::SignedIn;
          out.message = sign_in_message(in, o);
          return out;
        },
        user);
    return;
  }
  const std::string application =
      application_ != nullptr ? qtd::to_runtime(application_->currentText()) : std::string();
  const Options o = options_;
  run_off_the_gui(
      [o, user, password, application] {
        Outcome out;
        // A store that could not be opened is tried again: it may be back.
        if (!Kevo55::store::current()) {
          sec::OpenOptions open;
          open.access = sec::Access::Client;
          if (const auto used = Kevo55::store::use(o.address, o.origin, open); !used) {
            out.message = for_people(used.fault().text(), Kevo55::store::fault_kind(), o);
            return out;
          }
        }
        const Kevo55::store::SignIn in = Kevo55::store::sign_in(user, password, application);
        out.new_password = in.must_change_password;
        out.signed_in = in.outcome == sec::SignInOutcome::SignedIn && !out.new_password;
        out.locked = in.outcome == sec::SignInOutcome::Locked;
        out.unavailable = in.outcome == sec::SignInOutcome::Unavailable;
        out.message = sign_in_message(in, o);
        return out;
      },
      user);
}

void SignInWindow::run_off_the_gui(std::function<Outcome()> work, std::string user) {
  if (worker_.joinable()) worker_.join();  // the last one has answered already
  busy_ = true;
  password_->clear();
  if (again_ != nullptr) again_->clear();
  say(options_.first_run ? "Creando el almacén de seguridad…" : "Comprobando…", false);
  refresh_buttons();
  // The destructor joins the worker, so the window outlives the work it hands back.
  worker_ = std::thread([this, work = std::move(work), user = std::move(user)] {
    answers_.post([this, outcome = work(), user] { finished(outcome, user); });
  });
}

void SignInWindow::finished(const Outcome& outcome, const std::string& user) {
  busy_ = false;
  if (outcome.signed_in) {
    failures_.clear();
    say("", false);
    refresh_buttons();
    accept();
    if (on_signed_in) on_signed_in();
    return;
  }
  if (outcome.new_password) {
    // Signed in, nothing opened: a password of the user's own comes first.
    ask_for_new_password(QString::fromStdString(outcome.message));
    return;
  }
  if (outcome.created) {
    // The store exists now; whatever went wrong after, the next try is a sign-in.
    options_.first_run = false;
  }
  QString text = QString::fromStdString(outcome.message.empty() ? "No se pudo iniciar la sesión."
                                                                : outcome.message);
  if (outcome.unavailable) {
    // The store said nothing of the password: no failure to slow down after.
    say(text);
    refresh_buttons();
    password_->setFocus();
    return;
  }
  int& failures = failures_[sec::name_key(user)];
  ++failures;
  if (!outcome.locked) {
    seconds_left_ = std::min(1 << std::min(failures - 1, 4), kLongestWait);
    last_wait_ = seconds_left_;
    text += QString("\nEspere %1 s antes de intentarlo de nuevo.").arg(seconds_left_);
    wait_.start();
  }
  say(text);
  refresh_buttons();
  password_->setFocus();
}

void SignInWindow::ask_for_new_password(const QString& why) {
  if (!choosing_) {
    choosing_ = true;
    failures_.clear();
    wait_.stop();
    setWindowTitle("Contraseña nueva");
    heading_->setText(QString("%1\nAlmacén de seguridad: %2")
                          .arg(why, QString::fromStdString(options_.address_display)));
    if (auto* label = qobject_cast<QLabel*>(form_->labelForField(password_)))
      label->setText("Contraseña &nueva:");
    again_ = new QLineEdit(this);
    again_->setObjectName("signin password again");
    again_->setEchoMode(QLineEdit::Password);
    again_->setMaxLength(static_cast<int>(sec::kMaxPasswordLength));
    form_->addRow("&Repita la contraseña:", again_);
    hint_ = new QLabel(this);
    hint_->setObjectName("signin hint");
    hint_->setWordWrap(true);
    form_->addRow("", hint_);
    if (application_ != nullptr) application_->setEnabled(false);
    ok_->setText("C&ambiar");
    connect(password_, &QLineEdit::textChanged, this, [this] { new_password_feedback(); });
    connect(again_, &QLineEdit::textChanged, this, [this] {
      new_password_feedback();
      refresh_buttons();
    });
    setTabOrder(password_, again_);
    setTabOrder(again_, ok_);
    say("", false);
  } else {
    say(why);
  }
  new_password_feedback();
  refresh_buttons();
  password_->setFocus();
}

// The store's rules for the new password, told as it is typed.
void SignInWindow::new_password_feedback() {
  if (hint_ == nullptr) return;
  const std::string typed = text_of(password_);
  const auto usable = Kevo55::admin::check_password(typed);
  const std::string text = !usable ? usable.fault().text()
                           : again_->text() == password_->text()
                               ? "La contraseña cumple las reglas."
                               : "Las dos contraseñas no coinciden todavía.";
  hint_->setText(QString::fromStdString(text));
}

void SignInWindow::tick() {
  if (--seconds_left_ > 0) {
    QString text = message_->text();
    const int cut = text.lastIndexOf('\n');
    if (cut >= 0) text.truncate(cut);
    say(text + QString("\nEspere %1 s antes de intentarlo de nuevo.").arg(seconds_left_));
    return;
  }
  wait_.stop();
  QString text = message_->text();
  const int cut = text.lastIndexOf('\n');
  if (cut >= 0) text.truncate(cut);
  say(text);
  refresh_buttons();
}

}  // namespace host
