// The display interface: what a runtime window needs from whoever draws it.
//
// A display is told about windows only through snapshots and answers message boxes;
// user actions go back with send_input(), which queues them on the window's own
// thread. A display must never call into a window, and its methods are called from
// the windows' threads, so an implementation hands them over to its own thread.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/event.h"
#include "runtime/message.h"
#include "runtime/window.h"

namespace rt {

class Display {
 public:
  virtual ~Display() = default;
  // The snapshot is the display's own: a window takes it for each call and keeps
  // nothing of it, so a display moves it where it wants it rather than copy it.
  virtual void opened(WindowSnapshot snapshot) = 0;
  virtual void changed(WindowSnapshot snapshot) = 0;
  virtual void closed(int32_t window, ThreadNo thread) = 0;
  // Called on the asking thread; returns the button pressed. It may block that
  // thread, never the display's own.
  virtual int32_t message(const MessageRequest& request) = 0;
};

// The display in use; the headless one until a host sets another. Not owned.
void set_display(Display* display);
Display& display();

// From a display: a user action on window `input.window`; queued on its owning
// thread. Input for a window that no longer exists is dropped.
void send_input(const Input& input);

// Thread `thread` wants to be woken when an event arrives for it (a thread that
// runs another event loop, such as a GUI thread, drains its queue then).
void set_wakeup(ThreadNo thread, std::function<void()> wakeup);

}  // namespace rt
