// The desktop host: the main window with the navigation panel docked in it.
#pragma once

namespace host {
// Runs the desktop host; returns the process's exit status.
int desktop_main(int argc, char** argv);
}  // namespace host
