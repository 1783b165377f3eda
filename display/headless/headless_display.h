// A display that draws nothing: it keeps the latest snapshot of every open window
// and answers message boxes from a queue of scripted answers.
//
// Tests and the scripted host install one with rt::set_display() and read back what
// a user would have seen. Every method may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "runtime/display.h"
#include "runtime/mutex.h"

namespace rt {

class HeadlessDisplay : public Display {
 public:
  void opened(WindowSnapshot snapshot) override;
  void changed(WindowSnapshot snapshot) override;
  void closed(int32_t window, ThreadNo thread) override;
  // Pops the next scripted answer. With none queued the request is kept as
  // unanswered and the answer is 0, no button.
  int32_t message(const MessageRequest& request) override;

  // The latest snapshot of an open window.
  std::optional<WindowSnapshot> latest(int32_t window) const;
  // Every open window's latest snapshot, in the order they opened.
  std::vector<WindowSnapshot> open_windows() const;
  // The most recently opened window of `thread` that is still open.
  std::optional<WindowSnapshot> window_of(ThreadNo thread) const;

  void queue_answer(int32_t button);
  std::size_t pending_answers() const;
  // The message boxes that found no scripted answer, oldest first; forgets them.
  std::vector<MessageRequest> take_unanswered();

 private:
  struct Shown {
    uint64_t order = 0;
    WindowSnapshot snapshot;
  };
  mutable Mutex mutex_;
  std::map<int32_t, Shown> windows_ ORDAV_GUARDED_BY(mutex_);
  uint64_t next_order_ ORDAV_GUARDED_BY(mutex_) = 1;
  std::deque<int32_t> answers_ ORDAV_GUARDED_BY(mutex_);
  std::vector<MessageRequest> unanswered_ ORDAV_GUARDED_BY(mutex_);
};

}  // namespace rt
