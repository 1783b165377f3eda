// Loads the installed module as a host would and finds its three entry points.
#include <dlfcn.h>

#include <cstdio>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"

int main() {
  cl::INIClass settings;  // the class library's headers and library are usable
  settings.Init("consumer.ini");
  void* module = dlopen(ORDAV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", ORDAV_MODULE_PATH, dlerror());
    return 1;
  }
  for (const char* name : {"Init", "Kill", "TreeApp"}) {
    if (dlsym(module, name) == nullptr) {
      std::fprintf(stderr, "no entry point %s\n", name);
      return 1;
    }
  }
  dlclose(module);
  std::puts("loaded");
  return 0;
}
