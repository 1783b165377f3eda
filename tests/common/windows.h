// Driving windows from tests as their users would: input to one window, and closing
// everything a test left open.
#pragma once

#include <cstdint>
#include <vector>

#include "display/headless/headless_display.h"
#include "runtime/thread.h"
#include "runtime/window.h"

namespace testwin {

inline void send(rt::Input::Kind kind, int32_t window, int32_t field = 0) {
  rt::Input input = rt::user_input(kind, field);
  input.window = window;
  rt::send_input(input);
}

// A person's choice of row `row` in the list `field` of `window`: a double click, or Enter.
inline void activate_row(int32_t window, int32_t field, int32_t row) {
  rt::Input input = rt::user_input(rt::Input::Kind::Activate, field);
  input.window = window;
  input.row = row;
  rt::send_input(input);
}

// Starts `count` threads on `procedure` (the stack a panel gets) and lets each open
// its window: the windows, in the order their threads started. Fewer than `count`
// when a start failed or a thread opened no window.
inline std::vector<int32_t> start_windows(const rt::HeadlessDisplay& display,
                                          const rt::Procedure& procedure, int count) {
  std::vector<rt::ThreadNo> threads;
  for (int i = 0; i < count; ++i) {
    if (const rt::ThreadNo t = rt::start(procedure, 25000); t != 0) threads.push_back(t);
  }
  rt::wait_idle();
  std::vector<int32_t> windows;
  for (const rt::ThreadNo t : threads) {
    if (const auto w = display.window_of(t)) windows.push_back(w->window);
  }
  return windows;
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
