// One desktop per user and display. A person's start claims a name on the user's
// session bus made from the display it shows on; a second start on the same display
// finds the name taken, asks the desktop that holds it to come to the front
// (org.freedesktop.Application.Activate, the call desktop launchers make, with the
// launcher's startup token when there is one) and ends, so the person meets the
// window they already have, signed in or not, instead of a second sign-in.
//
// The bus makes the claim atomic: of two starts at the same moment one owns the name
// and the other forwards to it. The name goes with the process, however it ends.
// Without a session bus, or on a platform with no display (offscreen), nothing is
// claimed and every start opens a desktop of its own, as --new-instance asks.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace host {

// The bus name of the desktop on `display` ("x11" or "wayland" and the display's own
// name: ":0", "wayland-0"); an X display's screens (":0.1") are the display's, and
// "unix:0" is ":0". Every
// other character than a letter or a digit is written as "_" and its hex code, so
// two displays never share a name. Empty for an empty display.
QString instance_name(const QString& kind, const QString& display);

// The display Qt is showing on, as instance_name takes it: the kind is empty on a
// platform without one.
struct DisplayName {
  QString kind;
  QString display;
};
DisplayName current_display();

class RunningInstance {
 public:
  enum class Outcome {
    Claimed,    // this process is the display's desktop now
    Forwarded,  // another is, and was asked to come forward
    Alone,      // nothing to claim or no bus: this process runs on its own
  };
  struct Claim {
    Outcome outcome = Outcome::Alone;
    QString why;  // for Alone and a failed forward: what stood in the way
  };

  RunningInstance();
  ~RunningInstance();
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  // Claims `name` for this process or, when another process holds it, asks that one
  // to come forward, handing it `token` (the launcher's startup id or activation
  // token; may be empty). A holder that does not answer within a few seconds leaves
  // this process Alone, with why.
  Claim claim(const QString& name, const QString& token);

  // Told on the GUI thread when a later start asks this desktop to come forward,
  // with that start's token.
  std::function<void(const QString& token)> on_activate;

 private:
  class Answer;
  std::unique_ptr<Answer> answer_;
  QString claimed_;
};

// The launcher's token of this start: XDG_ACTIVATION_TOKEN (Wayland) or
// DESKTOP_STARTUP_ID (X11); empty when started otherwise.
QString startup_token();

}  // namespace host
