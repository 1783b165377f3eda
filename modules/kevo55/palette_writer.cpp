#include "modules/kevo55/palette_writer.h"

#include <exception>

#include "security/store.h"

namespace Kevo55 {

PaletteWriter::PaletteWriter(sec::Store& store) : store_(store), thread_([this] { run(); }) {}

PaletteWriter::~PaletteWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PaletteWriter::post(std::function<void(sec::Store&)> write) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(write));
    ++posted_;
  }
  wake_.notify_all();
}

std::string PaletteWriter::flush() {
  std::unique_lock lock(mutex_);
  const unsigned long target = posted_;
  done_.wait(lock, [&] { return finished_ >= target; });
  return last_error_;
}

void PaletteWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left
    auto write = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    std::string failure;
    try {
      write(store_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    lock.lock();
    if (!failure.empty()) last_error_ = failure;
    ++finished_;
    done_.notify_all();
  }
}

}  // namespace Kevo55
