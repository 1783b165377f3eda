// Driving windows from tests as their users would: input to one window, and closing
// everything a test left open.
#pragma once

#include <cstdint>

#include "display/headless/headless_display.h"
#include "runtime/thread.h"
#include "runtime/window.h"

namespace testwin {

inline void send(rt::Input::Kind kind, int32_t window, int32_t field = 0) {
  rt::Input input = rt::user_input(kind, field);
  input.window = window;
  rt::send_input(input);
}

// Sends Close to every window `display` shows until none is left (closing one may
// open another), joins every thread and drops what they posted to this one.
inline void close_every_window(const rt::HeadlessDisplay& display) {
  for (int round = 0; round < 10; ++round) {
    const auto open = display.open_windows();
    if (open.empty()) break;
    for (const rt::WindowSnapshot& s : open) send(rt::Input::Kind::Close, s.window);
    rt::wait_idle();
  }
  rt::join_all();
  while (rt::poll_event()) {
  }
}

}  // namespace testwin
