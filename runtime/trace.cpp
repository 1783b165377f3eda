/*
 * Keeps one process-wide list of listeners and calls them, under one mutex and on the emitting
 * thread, for each record. The size of the list is mirrored in an atomic count, so asking whether
 * anyone listens takes no lock. A Recorder is such a listener: it copies records into its own
 * vector until it is destroyed.
 */
#include "runtime/trace.h"

#include <atomic>
#include <utility>

namespace rt::trace {

namespace {

struct Listeners {
  Mutex mutex;
  std::vector<std::pair<int, Listener>> list ORDAV_GUARDED_BY(mutex);
  int next_id ORDAV_GUARDED_BY(mutex) = 1;
  std::atomic<int> count{0};
};

// Never destroyed: threads may still emit while the process exits.
Listeners& listeners() {
  static auto* l = new Listeners;
  return *l;
}

}  // namespace

// Relaxed order is enough because emit() reads the list itself under the mutex; a stale count
// costs a record built for nobody or one not built.
bool enabled() { return listeners().count.load(std::memory_order_relaxed) > 0; }

void emit(const Record& record) {
  Listeners& l = listeners();
  Lock lock(l.mutex);
  for (auto& [id, listener] : l.list) listener(record);
}

int listen(Listener listener) {
  Listeners& l = listeners();
  Lock lock(l.mutex);
  const int id = l.next_id++;
  l.list.emplace_back(id, std::move(listener));
  l.count.store(static_cast<int>(l.list.size()), std::memory_order_relaxed);
  return id;
}

void unlisten(int id) {
  Listeners& l = listeners();
  Lock lock(l.mutex);
  std::erase_if(l.list, [id](const auto& entry) { return entry.first == id; });
  l.count.store(static_cast<int>(l.list.size()), std::memory_order_relaxed);
}

// Listening starts in the body, once every member exists: another thread may emit
// the moment the listener is registered.
Recorder::Recorder() {
  id_ = listen([this](const Record& record) {
    Lock lock(mutex_);
    records_.push_back(record);
  });
}

// unlisten() waits for the mutex emit() holds while it calls listeners, so afterwards no callback
// uses this recorder's members.
Recorder::~Recorder() { unlisten(id_); }

std::vector<Record> Recorder::all() const {
  Lock lock(mutex_);
  return records_;
}

std::vector<Record> Recorder::of(const std::string& event) const {
  Lock lock(mutex_);
  std::vector<Record> out;
  for (const Record& r : records_) {
    auto it = r.find("event");
    if (it != r.end() && it->is_string() && it->get<std::string>() == event) out.push_back(r);
  }
  return out;
}

void Recorder::clear() {
  Lock lock(mutex_);
  records_.clear();
}

}  // namespace rt::trace
