// A window onto the trace for a host written in C: it can count what the module did
// without linking any library of ours. The host loads this probe with dlopen after
// the module, so the probe shares the module's runtime instead of bringing its own,
// and unloads it again before the module.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/trace.h"

namespace {

std::mutex mutex;
std::vector<std::string> events;
int listener = -1;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void probe_listen() {
  listener = rt::trace::listen([](const rt::trace::Record& record) {
    std::lock_guard lock(mutex);
    events.push_back(record.value("event", ""));
  });
}

__attribute__((visibility("default"))) void probe_stop() {
  if (listener >= 0) rt::trace::unlisten(listener);
  listener = -1;
  std::lock_guard lock(mutex);
  events.clear();
}

// How many records of `event` ("init", "kill", "load") arrived since probe_listen.
__attribute__((visibility("default"))) int probe_count(const char* event) {
  std::lock_guard lock(mutex);
  int n = 0;
  for (const std::string& e : events) n += e == event ? 1 : 0;
  return n;
}
}
