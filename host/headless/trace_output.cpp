#include "host/headless/trace_output.h"

#include <string>

namespace host {

void TraceWatch::observe(const rt::trace::Record& record) {
  const auto event = record.find("event");
  if (event == record.end() || !event->is_string()) return;
  const auto thread = record.find("thread");
  if (thread == record.end() || !thread->is_number_integer()) return;
  const auto number = thread->get<rt::ThreadNo>();
  std::lock_guard lock(mutex_);
  if (*event == "start") {
    if (number > highest_) highest_ = number;
  } else if (*event == "dump") {
    ++dumps_[number];
  }
}

rt::ThreadNo TraceWatch::highest_thread() const {
  std::lock_guard lock(mutex_);
  return highest_;
}

int TraceWatch::dumps_of(rt::ThreadNo thread) const {
  std::lock_guard lock(mutex_);
  const auto it = dumps_.find(thread);
  return it == dumps_.end() ? 0 : it->second;
}

int print_trace(std::FILE* out, TraceWatch& watch) {
  return rt::trace::listen([out, &watch](const rt::trace::Record& record) {
    const std::string line =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    watch.observe(record);
  });
}

}  // namespace host
