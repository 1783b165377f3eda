// The attached modules and their thread hooks.
//
// Hooks run outside the registry's lock, on a copy of the list taken under it, so a
// hook may start threads, post, or load another module. Each thread remembers which
// modules' thread-start hooks it ran, and at its end runs the thread-end hooks of
// only those, and only while they are still attached: a module never sees the end
// of a thread it did not see start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/internal.h"
#include "runtime/module_header.h"
#include "runtime/mutex.h"
#include "runtime/trace.h"

namespace rt {

namespace {

struct Attached {
  uint64_t serial = 0;  // tells apart two attachments of one module, before and after a reload
  std::string name;
  ModuleHeader header;
};

struct Modules {
  Mutex mutex;
  std::vector<Attached> list ORDAV_GUARDED_BY(mutex);  // in attach order
  uint64_t next_serial ORDAV_GUARDED_BY(mutex) = 1;
};

Modules& modules() {
  static auto* m = new Modules;
  return *m;
}

// Serials of the modules whose thread-start hook ran on this thread. Plain storage
// on purpose: the main thread's thread_local objects are destroyed at exit before
// the modules' ELF destructors detach them, and detaching still reads this list.
// A process attaches about ten modules; one past the capacity is simply not
// remembered, so its thread-end hook is skipped on that thread rather than run
// without its start.
struct StartedHere {
  static constexpr std::size_t kCapacity = 64;
  uint64_t serials[kCapacity];
  std::size_t count;

  void add(uint64_t serial) {
    if (count < kCapacity) serials[count++] = serial;
  }
  // Forgets `serial`; false when it was not there.
  bool take(uint64_t serial) {
    for (std::size_t i = 0; i < count; ++i) {
      if (serials[i] == serial) {
        serials[i] = serials[--count];
        return true;
      }
    }
    return false;
  }
};
thread_local StartedHere started_here{};

std::vector<Attached> snapshot() {
  Modules& m = modules();
  Lock lock(m.mutex);
  return m.list;
}

const Attached* find_by_header(const std::vector<Attached>& list, const ModuleHeader& header) {
  for (const Attached& a : list) {
    if (a.name == (header.name != nullptr ? header.name : "")) return &a;
  }
  return nullptr;
}

void run_start_hook(const Attached& a) {
  if (a.header.thread_start != nullptr) a.header.thread_start();
  started_here.add(a.serial);
}

void run_end_hook(const Attached& a) {
  if (!started_here.take(a.serial)) return;
  if (a.header.thread_end != nullptr) a.header.thread_end();
}

void trace_module(const char* event, const std::string& name) {
  if (!trace::enabled()) return;
  trace::Record r;
  r["event"] = event;
  r["module"] = name;
  trace::emit(r);
}

}  // namespace

void module_entry(const ModuleHeader& header, int reason) {
  const std::string name = header.name != nullptr ? header.name : "";
  switch (reason) {
    case reason::Load: {
      Attached entry;
      {
        Modules& m = modules();
        Lock lock(m.mutex);
        // A second Load of an attached module would run its load hook twice.
        if (find_by_header(m.list, header) != nullptr) return;
        entry.serial = m.next_serial++;
        entry.name = name;
        entry.header = header;
        m.list.push_back(entry);
      }
      run_start_hook(entry);
      if (header.load != nullptr) header.load();
      trace_module("load", name);
      return;
    }
    case reason::Unload: {
      Attached entry;
      {
        Modules& m = modules();
        Lock lock(m.mutex);
        const Attached* found = find_by_header(m.list, header);
        if (found == nullptr) return;
        entry = *found;
      }
      if (header.unload != nullptr) header.unload();
      run_end_hook(entry);
      {
        Modules& m = modules();
        Lock lock(m.mutex);
        std::erase_if(m.list, [&](const Attached& a) { return a.serial == entry.serial; });
      }
      trace_module("unload", name);
      return;
    }
    case reason::ThreadStart:
      if (header.thread_start != nullptr) header.thread_start();
      return;
    case reason::ThreadEnd:
      if (header.thread_end != nullptr) header.thread_end();
      return;
    default:
      return;
  }
}

std::vector<std::string> attached_modules() {
  std::vector<std::string> names;
  for (const Attached& a : snapshot()) names.push_back(a.name);
  return names;
}

namespace detail {

void run_thread_start_hooks() {
  for (const Attached& a : snapshot()) run_start_hook(a);
}

void run_thread_end_hooks() {
  std::vector<Attached> list = snapshot();
  for (auto it = list.rbegin(); it != list.rend(); ++it) run_end_hook(*it);
}

}  // namespace detail

}  // namespace rt
