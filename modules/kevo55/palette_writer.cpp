/*
 * Runs queued store writes one at a time, in posting order, on one thread; counts of posted and
 * finished writes let flush() wait for them.
 */
#include "modules/kevo55/palette_writer.h"

#include <exception>

#include "security/store.h"

namespace Kevo55 {

// thread_ is declared last, so run() starts with the mutex, queue and counters already built.
PaletteWriter::PaletteWriter(sec::Store& store) : store_(store), thread_([this] { run(); }) {}

PaletteWriter::~PaletteWriter() {
  {
    base::Lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PaletteWriter::post(std::function<void(sec::Store&)> write) {
  {
    base::Lock lock(mutex_);
    pending_.push_back(std::move(write));
    ++posted_;
  }
  wake_.notify_all();
}

std::string PaletteWriter::flush() {
  base::Lock lock(mutex_);
  // Fixed here, so later posts don't prolong the wait: with 5 posted and 3 finished, two more end
  // it.
  const unsigned long target = posted_;
  while (finished_ < target) lock.wait(done_);
  return last_error_;
}

void PaletteWriter::run() {
  for (;;) {
    std::function<void(sec::Store&)> write;
    {
      base::Lock lock(mutex_);
      while (!stopping_ && pending_.empty()) lock.wait(wake_);
      if (pending_.empty()) return;  // stopping, nothing left
      write = std::move(pending_.front());
      pending_.pop_front();
    }
    // The store is written without the lock: posting never waits on it.
    std::string failure;
    try {
      write(store_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    base::Lock lock(mutex_);
    if (!failure.empty()) last_error_ = failure;
    // Counted after a failure too, or flush() would wait forever.
    ++finished_;
    done_.notify_all();
  }
}

}  // namespace Kevo55
