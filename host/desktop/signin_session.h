// Who the desktop's session belongs to, and how it begins and ends.
//
// By default a person signs in against the security store (SignInWindow) before the
// navigation panel opens, and the session globals come from the store. Runs without
// a person (a screenshot, the tour, the first-paint measure) sign in a demonstration
// user of a throwaway store made in a temporary folder. The demonstration mode
// (--demo) sets the session by hand, from options and the settings file, without any
// store; those options are refused anywhere else.
//
// While a store is in use, the security service audits every procedure that starts
// (user, application, procedure, thread, time) as the procedure asks about itself,
// and this audits signing out, which closes every window as closing the main window does and
// shows the sign-in window again.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "classlib/ini_class.h"
#include "display/qt/hand_off.h"
#include "host/desktop/command_line.h"
#include "host/desktop/signin_window.h"

class QAction;

namespace host {

class Desktop;

// Refuses a session set by hand here: an option or a settings-file key that only the
// demonstration mode reads, named in the fault.
base::Result<void> refuse_hand_set_session(const Command& c, const std::string& settings_file);

class StoreSignIn {
 public:
  // `address` names the store ("" for the default file). Without `may_create` a
  // missing or empty store is a fault to report, not a first run: an office's
  // desktops use the store its administrator made.
  StoreSignIn(Desktop& desktop, std::string address, bool may_create = true);
  // Signs out whoever is signed in (audited) and lets the store go.
  ~StoreSignIn();
  StoreSignIn(const StoreSignIn&) = delete;
  StoreSignIn& operator=(const StoreSignIn&) = delete;

  // Opens the store and shows the sign-in window, or the first run's, saying `notice`
  // when given; once someone has signed in, the panel starts.
  void show(const std::string& notice = {});
  // For runs without a person: a store in a temporary folder with a demonstration
  // user, signed in. Returns "" or why it failed.
  std::string sign_in_demonstration();
  // Closes every window, audits the sign-out and shows the sign-in window again.
  void sign_out();
  // The store ended the session by itself (its user disabled meanwhile...): every
  // window closes and the sign-in window says why. Handed to the GUI thread.
  void session_ended();

  SignInWindow* window() const { return window_.data(); }
  QAction* sign_out_action() const { return sign_out_; }
  // The wait after a first failed sign-in (tests shorten it).
  int delay_unit_ms = 1000;
  // Told once a sign-in was accepted, before the panel starts.
  std::function<void()> on_accepted;
  // Told after the panel was started for a newly signed-in user.
  std::function<void()> on_signed_in;
  // Told when the person leaves the sign-in window instead of signing in.
  std::function<void()> on_quit;

 private:
  void signed_in();
  // Closes every window of the session, waiting for their threads.
  void close_windows();

  Desktop& desktop_;
  std::string address_;
  bool may_create_ = true;
  std::string origin_;
  QPointer<SignInWindow> window_;
  QAction* sign_out_ = nullptr;
  std::unique_ptr<QTemporaryDir> throwaway_;
  std::unique_ptr<QObject> context_;  // what the menu's actions are connected through
  // The security service's word that the store ended the session, to the GUI thread.
  qtd::HandOff ended_;
};

}  // namespace host
