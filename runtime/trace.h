// The process-wide trace of what crosses a module boundary.
//
// Module Init/Kill with their arguments, security calls and their answers, starts,
// posts, notifications, message boxes and direct calls into other modules are
// emitted here as one JSON object each, with an "event" member first. Records are
// delivered to every listener under one lock, so all listeners see one order.
// Nothing is built when nobody listens: call sites test enabled() first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/mutex.h"

namespace rt::trace {

using Record = nlohmann::ordered_json;
using Listener = std::function<void(const Record&)>;

bool enabled();
void emit(const Record& record);

// Returns an id for unlisten(). Listeners run on the emitting thread, under the
// trace's lock: they must not emit themselves.
int listen(Listener listener);
void unlisten(int id);

// Collects every record while it lives; for tests.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<Record> all() const;
  std::vector<Record> of(const std::string& event) const;  // records whose "event" is that
  void clear();

 private:
  int id_;
  mutable Mutex mutex_;
  std::vector<Record> records_ ORDAV_GUARDED_BY(mutex_);
};

}  // namespace rt::trace
