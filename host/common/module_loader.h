// libordav.so, loaded the way the application loads it: dlopen with RTLD_NOW and
// RTLD_LOCAL, its three entry points found by their plain C names. Loading runs the
// module's load hook and closing its unload hook.
#pragma once

#include <string>

#include "base/result.h"
#include "classlib/error_class.h"
#include "classlib/ini_class.h"

namespace host {

class LoadedModule {
 public:
  using InitFn = void (*)(cl::ErrorClass*, cl::INIClass*);
  using KillFn = void (*)();
  using TreeAppFn = void (*)();

  LoadedModule() = default;
  ~LoadedModule() { close(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // A fault saying why when the library or one of its entry points is missing;
  // nothing stays loaded then.
  base::Result<void> open(const std::string& path);
  void close();
  bool is_open() const { return handle_ != nullptr; }

  InitFn Init = nullptr;
  KillFn Kill = nullptr;
  TreeAppFn TreeApp = nullptr;

 private:
  void* handle_ = nullptr;
};

// Where the module sits beside the running program: <exe dir>/../lib/<multiarch>/ordav/
// libordav.so when installed, <exe dir>/../lib/libordav.so in the build tree.
std::string default_module_path();

}  // namespace host
