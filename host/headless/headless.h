// ordav-host --headless [SCRIPT|-] [--module PATH]: the scripted host.
#pragma once

namespace host {
// Runs the scripted host; returns the process's exit status (0, or 2 after an error).
int headless_main(int argc, char** argv);
}  // namespace host
