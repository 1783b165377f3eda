// Work handed from runtime threads to the GUI thread, run there in the order given,
// with one exception: a new window's making runs ahead of the redraws of windows
// already shown that wait with it. Accepting a row redraws the tree while the
// started procedure makes its window; the person waits for the new window, so the
// tree is redrawn right after it. Redraws keep their order among themselves and
// still run before any other work handed after them (a removal, a message box).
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
#include <vector>

#include "runtime/mutex.h"

namespace qtd {

class HandOff final : public QObject {
 public:
  // Made on the GUI thread, whose event loop runs the work.
  HandOff();

  enum class Kind { InTurn, NewWindow, Redraw };

  // From any thread.
  void post(std::function<void()> work, Kind kind = Kind::InTurn);
  // Work handed over and not yet run.
  long pending() const { return pending_.load(); }

 protected:
  bool event(QEvent* event) override;

 private:
  rt::Mutex mutex_;
  struct Work {
    std::function<void()> run;
    Kind kind;
  };
  std::deque<Work> work_ ORDAV_GUARDED_BY(mutex_);
  bool woken_ ORDAV_GUARDED_BY(mutex_) = false;  // a wake is on its way
  std::atomic<long> pending_{0};
};

}  // namespace qtd
