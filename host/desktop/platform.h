// Where the desktop's windows go: the screen Qt is asked for, checked before Qt
// tries it, so that a screen that cannot be opened means the offscreen tour with a
// one-line notice instead of the toolkit giving up; and the signals that close the
// desktop as its close box would.
#pragma once

#include <QMainWindow>
#include <string>
#include <vector>

namespace host {

struct PlatformChoice {
  bool fallback = false;  // no screen here: tour offscreen instead of the desktop
  std::string why;        // what the notice says was missing
};

// Decides the platform and sets QT_QPA_PLATFORM for it; a "-platform NAME" in
// `qt_args` that cannot be opened is taken out. Scripted runs (a screenshot, the
// tour, the first-paint measure) always go offscreen unless a platform was asked for.
PlatformChoice choose_platform(std::vector<char*>& qt_args, bool scripted_run);

// Whether an X server answers at `display` (":0", "unix:0.0", "host:1"). A value
// that names no reachable server, or that does not fit a socket address, is no.
bool x_server_answers(const char* display);

// The last word if Qt gives up opening the screen all the same: the program runs
// itself again offscreen, where it tours, and the notice says what Qt said. Armed
// from here until disarm_platform_rescue() once the application exists, which does
// the same when the platform opened without a screen.
void arm_platform_rescue(char** argv);
void disarm_platform_rescue();

// Offscreen, the toolkit's notices a person cannot act on are dropped.
void quieten_offscreen_notices();

// SIGINT, SIGTERM and SIGHUP close `window` as its close box would, so every window
// closes and the module is shut down.
void close_on_signals(QMainWindow& window);

}  // namespace host
