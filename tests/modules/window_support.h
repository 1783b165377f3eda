// What the window tests of the modules share: the headless display installed once,
// a look at a thread's window, and closing whatever a test left open.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/headless/headless_display.h"
#include "runtime/display.h"
#include "runtime/thread.h"
#include "runtime/window.h"
#include "tests/common/windows.h"

namespace modules_test {

inline rt::HeadlessDisplay& headless() {
  static rt::HeadlessDisplay* display = [] {
    auto* d = new rt::HeadlessDisplay;  // lives as long as the process: threads may outlive main
    rt::set_display(d);
    return d;
  }();
  return *display;
}

using testwin::send;

// The rows a list control of the window shows, as text.
inline std::vector<std::string> rows_of(const rt::WindowSnapshot& snapshot, int32_t field) {
  std::vector<std::string> rows;
  for (const rt::ControlState& c : snapshot.controls) {
    if (c.field != field) continue;
    for (const rt::ListRow& r : c.rows) rows.push_back(r.text);
  }
  return rows;
}

inline void close_every_window() { testwin::close_every_window(headless()); }

// Closes the first window made from `description` as soon as it is open, from a
// thread of its own: for calls that run a window on the calling thread until it
// closes. Gives up when destroyed.
class CloseWhenOpen {
 public:
  explicit CloseWhenOpen(std::string description)
      : display_(headless()), closer_([this, description = std::move(description)] {
          while (!stop_) {
            for (const rt::WindowSnapshot& s : display_.open_windows()) {
              if (s.description != nullptr && s.description->description == description) {
                send(rt::Input::Kind::Close, s.window);
                return;
              }
            }
            std::this_thread::yield();
          }
        }) {}
  ~CloseWhenOpen() {
    stop_ = true;
    closer_.join();
  }
  CloseWhenOpen(const CloseWhenOpen&) = delete;
  CloseWhenOpen& operator=(const CloseWhenOpen&) = delete;

 private:
  rt::HeadlessDisplay& display_;  // installed before the window can open
  std::atomic<bool> stop_{false};
  std::thread closer_;
};

}  // namespace modules_test
