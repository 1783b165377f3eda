// Work handed from runtime threads to the GUI thread, run there in the order given.
//
// The work waits in a queue of our own behind a lock, and one posted event wakes the
// GUI thread to run all that is waiting. Whatever the work carries crosses under
// that lock, so the hand-over is one that the thread checkers can see, not only
// the toolkit's event queue.
#pragma once

#include <QObject>
#include <atomic>
#include <deque>
#include <functional>

#include "runtime/mutex.h"

namespace qtd {

class HandOff final : public QObject {
 public:
  // Made on the GUI thread, whose event loop runs the work.
  HandOff();

  // From any thread.
  void post(std::function<void()> work);
  // Work handed over and not yet run.
  long pending() const { return pending_.load(); }

 protected:
  bool event(QEvent* event) override;

 private:
  rt::Mutex mutex_;
  std::deque<std::function<void()>> work_ ORDAV_GUARDED_BY(mutex_);
  bool woken_ ORDAV_GUARDED_BY(mutex_) = false;  // a wake is on its way
  std::atomic<long> pending_{0};
};

}  // namespace qtd
