// The window a person signs in with before the navigation panel opens: user,
// password and, when the store holds more than one, the application. On a first run
// (no store yet, or a store without users) the same window creates the store and its
// first administrator instead.
//
// The password's hash is checked on a thread of its own, never on the GUI thread,
// and the answer comes back to the GUI thread through a HandOff. A wrong user or password is one
// message; each further failure of the same name waits longer before the next try
// (a timer: the window stays responsive meanwhile). After the store's number of
// failures the user is locked until an administrator unlocks them.
// The password never leaves this window but to the store's sign-in; it is cleared
// after every attempt.
//
// A user who signs in with a password an administrator set is asked, in the same
// window and before anything else opens, for a new one of their own (typed twice, the
// store's rules told as it is typed); leaving then signs them out.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "display/qt/hand_off.h"
#include "security/errors.h"

namespace host {

// A store's fault in the words of the person at the desktop, naming the store by
// `address_display`; what the administrator needs (the store's own English line) goes
// to the program's standard error.
QString store_problem_for_people(sec::Fault fault, const std::string& address_display);

class SignInWindow final : public QDialog {
 public:
  struct Options {
    std::string address;                    // the store's address, as given
    std::string address_display;            // the same for people (never a password)
    std::string origin;                     // this program in the audit trail
    bool first_run = false;                 // create the store and its first administrator
    std::vector<std::string> applications;  // a choice when more than one
    // Why the store cannot be used now, or "": the window then says so and offers
    // only to try again or to leave.
    std::string problem;
    // Said when the window opens, above a form that is there to fill in ("Su sesión ha
    // terminado...").
    std::string notice;
    int delay_unit_ms = 1000;  // the wait after the first failure; doubles after each
  };

  SignInWindow(QWidget* parent, Options options);
  ~SignInWindow() override;
  SignInWindow(const SignInWindow&) = delete;
  SignInWindow& operator=(const SignInWindow&) = delete;

  // Told on the GUI thread once a user is signed in (the session globals set).
  std::function<void()> on_signed_in;
  // Told when the person leaves instead of signing in.
  std::function<void()> on_quit;
  // Told when the person asks to try a store that could not be used once more.
  std::function<void()> on_retry;

  bool first_run() const { return options_.first_run; }
  // The user has signed in and is being asked for a new password.
  bool choosing_password() const { return choosing_; }
  // A sign-in or a set-up is being worked on off the GUI thread.
  bool busy() const { return busy_; }
  // The wait before the next attempt is running.
  bool waiting() const { return wait_.isActive(); }
  // How many delay units the last failure made the person wait (0: none yet).
  int last_wait() const { return last_wait_; }
  QLabel* message() const { return message_; }

 protected:
  void reject() override;

 private:
  struct Outcome {
    bool signed_in = false;
    bool locked = false;
    bool unavailable = false;   // the store could not answer: not a failed attempt
    bool created = false;       // the store and its administrator exist now
    bool new_password = false;  // signed in, but a password of their own is needed first
    std::string message;
  };

  void build();
  void submit();
  void ask_for_new_password(const QString& why);
  void new_password_feedback();
  void run_off_the_gui(std::function<Outcome()> work, std::string user);
  void finished(const Outcome& outcome, const std::string& user);
  void tick();
  void refresh_buttons();
  void say(const QString& text, bool problem = true);

  Options options_;
  QLabel* heading_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* again_ = nullptr;  // first run: the password once more
  QComboBox* application_ = nullptr;
  QFormLayout* form_ = nullptr;
  QLabel* hint_ = nullptr;
  bool choosing_ = false;
  QLabel* message_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* quit_ = nullptr;
  QPushButton* retry_ = nullptr;  // only while the store cannot be used
  QTimer wait_;
  int seconds_left_ = 0;
  int last_wait_ = 0;
  std::map<std::string, int> failures_;  // consecutive failures per name key, this window
  std::thread worker_;
  bool busy_ = false;
  // The worker's answer comes back to the GUI thread through this hand-off, which
  // runs it there in the window's event loop. Made after the worker's members so it
  // goes first: an answer still on its way to a window that is going is dropped.
  qtd::HandOff answers_;
};

}  // namespace host
