#include "host/common/module_loader.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace host {

namespace {
// dlsym hands back an object pointer for what is really a function. POSIX makes the
// two the same size; copying the bits avoids the cast that ISO C++ frowns on.
template <class Fn>
Fn entry(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  Fn fn = nullptr;
  static_assert(sizeof(fn) == sizeof(symbol));
  std::memcpy(&fn, &symbol, sizeof(fn));
  return fn;
}
}  // namespace

base::Result<void> LoadedModule::open(const std::string& path) {
  close();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    return base::Fault{"cannot load the module " + path, why ? why : "unknown reason"};
  }
  Init = entry<InitFn>(handle_, "Init");
  Kill = entry<KillFn>(handle_, "Kill");
  TreeApp = entry<TreeAppFn>(handle_, "TreeApp");
  std::string missing;
  if (!Init) missing += " Init";
  if (!Kill) missing += " Kill";
  if (!TreeApp) missing += " TreeApp";
  if (!missing.empty()) {
    close();
    return base::Fault{"the module " + path + " lacks the entry points" + missing, {}};
  }
  return base::Done();
}

void LoadedModule::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  Init = nullptr;
  Kill = nullptr;
  TreeApp = nullptr;
}

std::string default_module_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libordav.so";
  // Installed, the application's libraries have a folder of their own; in the build
  // tree they sit in lib/ itself.
  const auto prefix = exe.parent_path().parent_path();
#ifdef ORDAV_INSTALL_LIBDIR
  const auto installed = prefix / ORDAV_INSTALL_LIBDIR / "libordav.so";
#else
  const auto installed = prefix / "lib" / "ordav" / "libordav.so";
#endif
  if (std::filesystem::exists(installed, ec)) return installed.string();
  return (prefix / "lib" / "libordav.so").string();
}

}  // namespace host
