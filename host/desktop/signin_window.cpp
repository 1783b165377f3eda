#include "host/desktop/signin_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>
#include <algorithm>

#include "display/qt/text.h"
#include "menu/catalogue.h"
#include "modules/kevo55/store_session.h"
#include "security/names.h"
#include "security/password.h"

namespace host {

namespace {

// The longest wait between two attempts, in delay units: 1, 2, 4, 8, then 16 for ever.
constexpr int kLongestWait = 16;

std::string text_of(const QLineEdit* edit) { return qtd::to_runtime(edit->text()); }

// What is wrong with the first administrator's name or password, in the person's
// words; "" when nothing is.
QString first_run_problem(const std::string& user, const std::string& password) {
  if (user.find_first_not_of(' ') == std::string::npos)
    return "Escriba el nombre del administrador.";
  if (user.front() == ' ') return "El nombre no puede empezar por un espacio.";
  for (const unsigned char c : user) {
    if (c < 0x20 || c == 0x7F) return "El nombre no puede llevar caracteres de control.";
  }
  if (password.size() < sec::kMinPasswordLength)
    return QString("La contrasena debe tener al menos %1 caracteres.")
        .arg(static_cast<int>(sec::kMinPasswordLength));
  try {
    sec::check_name(user, "administrator name", sec::kUserWidth);
    sec::check_password(password);
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

}  // namespace

SignInWindow::SignInWindow(QWidget* parent, Options options)
    : QDialog(parent), options_(std::move(options)) {
  setObjectName("signin");
  setModal(true);
  setWindowTitle(options_.first_run ? "Corvena: primer uso" : "Corvena: iniciar sesion");
  build();
  wait_.setInterval(std::max(1, options_.delay_unit_ms));
  connect(&wait_, &QTimer::timeout, this, [this] { tick(); });
  answer_poll_.setInterval(10);
  connect(&answer_poll_, &QTimer::timeout, this, [this] { collect_answer(); });
  if (!options_.problem.empty()) say(QString::fromStdString(options_.problem));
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
  if (options_.first_run) {
    heading_->setText(
        QString("No hay ningun almacen de seguridad en %1.\nCree el almacen y su primer "
                "administrador, que podra usar todas las opciones.")
            .arg(QString::fromStdString(options_.address_display)));
  } else {
    heading_->setText(
        QString("Almacen de seguridad: %1").arg(QString::fromStdString(options_.address_display)));
  }
  outer->addWidget(heading_);

  auto* form = new QFormLayout;
  user_ = new QLineEdit(this);
  user_->setObjectName("signin user");
  user_->setMaxLength(static_cast<int>(sec::kUserWidth));
  form->addRow(options_.first_run ? "&Administrador:" : "&Usuario:", user_);
  password_ = new QLineEdit(this);
  password_->setObjectName("signin password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(static_cast<int>(sec::kMaxPasswordLength));
  form->addRow("&Contrasena:", password_);
  if (options_.first_run) {
    again_ = new QLineEdit(this);
    again_->setObjectName("signin password again");
    again_->setEchoMode(QLineEdit::Password);
    again_->setMaxLength(static_cast<int>(sec::kMaxPasswordLength));
    form->addRow("&Repita la contrasena:", again_);
    auto* hint = new QLabel(
        QString("Al menos %1 caracteres.").arg(static_cast<int>(sec::kMinPasswordLength)), this);
    hint->setObjectName("signin hint");
    form->addRow("", hint);
  } else if (options_.applications.size() > 1) {
    application_ = new QComboBox(this);
    application_->setObjectName("signin application");
    for (const std::string& code : options_.applications)
      application_->addItem(QString::fromStdString(code));
    form->addRow("A&plicacion:", application_);
  }
  outer->addLayout(form);

  message_ = new QLabel(this);
  message_->setObjectName("signin message");
  message_->setWordWrap(true);
  message_->setMinimumWidth(360);
  outer->addWidget(message_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(options_.first_run ? "C&rear" : "&Entrar", this);
  ok_->setObjectName("signin ok");
  ok_->setDefault(true);
  quit_ = new QPushButton("&Salir", this);
  quit_->setObjectName("signin quit");
  buttons->addWidget(ok_);
  buttons->addWidget(quit_);
  outer->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, [this] { submit(); });
  connect(quit_, &QPushButton::clicked, this, [this] { reject(); });
  connect(user_, &QLineEdit::textChanged, this, [this] { refresh_buttons(); });
  connect(password_, &QLineEdit::textChanged, this, [this] { refresh_buttons(); });
  user_->setFocus();
}

void SignInWindow::reject() {
  if (busy_) return;  // the answer is on its way; leaving now would lose it
  QDialog::reject();
  if (on_quit) on_quit();
}

void SignInWindow::say(const QString& text, bool problem) {
  message_->setText(text);
  message_->setStyleSheet(problem ? "color: #A01010;" : "");
}

void SignInWindow::refresh_buttons() {
  const bool filled = !user_->text().trimmed().isEmpty() && !password_->text().isEmpty();
  ok_->setEnabled(!busy_ && !wait_.isActive() && filled);
  quit_->setEnabled(!busy_);
  user_->setEnabled(!busy_);
  password_->setEnabled(!busy_);
  if (again_ != nullptr) again_->setEnabled(!busy_);
}

void SignInWindow::submit() {
  if (busy_ || wait_.isActive()) return;
  const std::string user = text_of(user_);
  const std::string password = text_of(password_);
  if (options_.first_run) {
    if (again_ != nullptr && again_->text() != password_->text()) {
      say("Las dos contrasenas no coinciden.");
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
          if (std::string failure = Kevo55::store::use(o.address, o.origin, open);
              !failure.empty()) {
            out.message = failure;
            return out;
          }
          try {
            const std::shared_ptr<sec::Store> store = Kevo55::store::current();
            sec::FirstAdministrator first{user, password, menu::kDefaultGroup,
                                          menu::kDefaultApplication, "1.0"};
            store->initialize(first, sec::Actor{user, o.origin});
          } catch (const std::exception& e) {
            out.message = e.what();
            return out;
          }
          out.created = true;
          const Kevo55::store::SignIn in = Kevo55::store::sign_in(user, password, "");
          out.signed_in = in.outcome == sec::SignInOutcome::SignedIn;
          out.message = in.message;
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
          if (std::string failure = Kevo55::store::use(o.address, o.origin); !failure.empty()) {
            out.message = failure;
            return out;
          }
        }
        const Kevo55::store::SignIn in = Kevo55::store::sign_in(user, password, application);
        out.signed_in = in.outcome == sec::SignInOutcome::SignedIn;
        out.locked = in.outcome == sec::SignInOutcome::Locked;
        out.message = in.message;
        return out;
      },
      user);
}

void SignInWindow::run_off_the_gui(std::function<Outcome()> work, std::string user) {
  if (worker_.joinable()) worker_.join();  // the last one has answered already
  busy_ = true;
  password_->clear();
  if (again_ != nullptr) again_->clear();
  say(options_.first_run ? "Creando el almacen de seguridad..." : "Comprobando...", false);
  refresh_buttons();
  // The destructor joins the worker, so the window outlives the work it hands back.
  {
    const std::lock_guard lock(answer_mutex_);
    answer_.reset();
  }
  worker_ = std::thread([this, work = std::move(work), user = std::move(user)] {
    Outcome outcome = work();
    const std::lock_guard lock(answer_mutex_);
    answer_ = std::move(outcome);
    answer_user_ = user;
  });
  answer_poll_.start();
}

void SignInWindow::collect_answer() {
  std::optional<Outcome> outcome;
  std::string user;
  {
    const std::lock_guard lock(answer_mutex_);
    if (!answer_) return;
    outcome.swap(answer_);
    user.swap(answer_user_);
  }
  answer_poll_.stop();
  finished(*outcome, user);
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
  if (outcome.created) {
    // The store exists now; whatever went wrong after, the next try is a sign-in.
    options_.first_run = false;
  }
  int& failures = failures_[sec::name_key(user)];
  ++failures;
  QString text = QString::fromStdString(outcome.message.empty() ? "No se pudo iniciar la sesion."
                                                                : outcome.message);
  if (!outcome.locked) {
    seconds_left_ = std::min(1 << std::min(failures - 1, 4), kLongestWait);
    last_wait_ = seconds_left_;
    text += QString("\nEspere %1 s antes de intentarlo de nuevo.").arg(seconds_left_);
    wait_.start();
  } else {
    text += QString("\nPara desbloquearlo: ordav-admin user unlock %1")
                .arg(QString::fromStdString(user));
  }
  say(text);
  refresh_buttons();
  password_->setFocus();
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
