// Writes the palette's changes (a recent option, a pin) to the store behind the
// caller's back and in order, so the desktop never waits on the store for them. A
// failed write is dropped (flush() tells the last failure): the marks are a
// convenience, and the ones in memory stay right for this session.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace sec {
class Store;
}

namespace Kevo55 {

class PaletteWriter {
 public:
  // `store` must outlive the writer.
  explicit PaletteWriter(sec::Store& store);
  ~PaletteWriter();  // writes what is pending, then stops
  PaletteWriter(const PaletteWriter&) = delete;
  PaletteWriter& operator=(const PaletteWriter&) = delete;

  void post(std::function<void(sec::Store&)> write);
  // Waits until everything posted so far has been tried; the last failure, or "".
  std::string flush();

 private:
  void run() ORDAV_EXCLUDES(mutex_);
  sec::Store& store_;
  base::Mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::function<void(sec::Store&)>> pending_ ORDAV_GUARDED_BY(mutex_);
  unsigned long posted_ ORDAV_GUARDED_BY(mutex_) = 0;
  unsigned long finished_ ORDAV_GUARDED_BY(mutex_) = 0;
  std::string last_error_ ORDAV_GUARDED_BY(mutex_);
  bool stopping_ ORDAV_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace Kevo55
