// Module attach and detach.
//
// A module's header lists its four hooks. The module's ELF constructor and destructor
// hand the header to the runtime with the loader's reason number; the runtime calls
// the matching hook, and from then on runs the module's thread hooks on every runtime
// thread that starts or ends while the module is attached.
#pragma once

#include <string>
#include <vector>

namespace rt {

struct ModuleHeader {
  const char* name = "";
  void (*load)() = nullptr;
  void (*unload)() = nullptr;
  void (*thread_start)() = nullptr;
  void (*thread_end)() = nullptr;
};

namespace reason {
inline constexpr int Unload = 0;
inline constexpr int Load = 1;
inline constexpr int ThreadStart = 2;
inline constexpr int ThreadEnd = 3;
}  // namespace reason

// The loader event of a module. Load: runs the thread-start hook for the calling
// thread, then the load hook. Unload: the unload hook, then the calling thread's
// thread-end hook. ThreadStart/ThreadEnd run that hook for the calling thread. Any
// other reason is ignored.
void module_entry(const ModuleHeader& header, int reason);

// Names of the attached modules, in attach order.
std::vector<std::string> attached_modules();

}  // namespace rt
