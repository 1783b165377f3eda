#include "runtime/display.h"

#include <atomic>
#include <utility>

#include "runtime/internal.h"

namespace rt {

namespace {

// Until a host chooses a display, windows are drawn nowhere and every message box
// is answered 0, that is with no button at all.
class SilentDisplay final : public Display {
 public:
  void opened(WindowSnapshot) override {}
  void changed(WindowSnapshot) override {}
  void closed(int32_t, ThreadNo) override {}
  int32_t message(const MessageRequest&) override { return 0; }
};

SilentDisplay& silent() {
  static auto* d = new SilentDisplay;
  return *d;
}

std::atomic<Display*> chosen{nullptr};

}  // namespace

void set_display(Display* display) { chosen.store(display); }

Display& display() {
  Display* d = chosen.load();
  return d != nullptr ? *d : silent();
}

void send_input(const Input& input) {
  const ThreadNo owner = detail::window_owner(input.window);
  if (owner == 0) return;
  Event e;
  e.from = this_thread();
  e.input = input;
  deliver(owner, std::move(e));
}

void set_wakeup(ThreadNo thread, std::function<void()> wakeup) {
  detail::set_thread_wakeup(thread, std::move(wakeup));
}

}  // namespace rt
