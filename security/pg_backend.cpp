#include "security/pg_backend.h"

#include <dlfcn.h>

#include <string>

#include "security/errors.h"

namespace sec::pg_backend {

namespace {

using Connect = decltype(&ordav_security_pg_connect);

// The folder this library was loaded from: the back end's library is installed beside
// it, in the build tree and in the installed one alike.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Loaded {
  Connect connect = nullptr;
  std::string problem;  // why it could not be loaded
};

Loaded load() {
  Loaded l;
  // Never closed: its code may be on any connection's stack until the process ends.
  void* handle = nullptr;
  if (const std::string folder = own_folder(); !folder.empty())
    handle = dlopen((folder + kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    l.problem = why != nullptr ? why : kLibrary;
    return l;
  }
  l.connect = reinterpret_cast<Connect>(dlsym(handle, "ordav_security_pg_connect"));
  if (l.connect == nullptr) l.problem = std::string(kLibrary) + " has no ordav_security_pg_connect";
  return l;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

std::unique_ptr<sql::Connection> connect(const std::string& conninfo, const std::string& display,
                                         int timeout_ms) {
  const Loaded& l = loaded();
  if (l.connect == nullptr) {
    throw StoreError(Fault::Missing,
                     "security store " + display +
                         ": the PostgreSQL back end is not installed (the package " + kPackage +
                         " installs it): " + l.problem);
  }
  return std::unique_ptr<sql::Connection>(l.connect(conninfo.c_str(), display.c_str(), timeout_ms));
}

}  // namespace sec::pg_backend
