/*
 * Reaches the PostgreSQL back end through two functions looked up by name in a library loaded at
 * run time. Both entry points go through loaded(), which tries the load once per process and keeps
 * the outcome, so a failure also stands until the program restarts. After a failure each call
 * throws Fault::Missing with the stored reason.
 */
#include "security/pg_backend.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "security/errors.h"

namespace sec::pg_backend {

namespace {

using Connect = decltype(&ordav_security_pg_connect);
using Parse = decltype(&ordav_security_pg_parse);

// The folder this library was loaded from: the back end's library is installed beside
// it, in the build tree and in the installed one alike.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  // The slash is kept so a file name can be appended directly: "/opt/x/liba.so" gives "/opt/x/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Loaded {
  Connect connect = nullptr;
  Parse parse = nullptr;
  std::string problem;  // why it could not be loaded
};

Loaded load() {
  Loaded l;
  // Never closed: its code may be on any connection's stack until the process ends.
  void* handle = nullptr;
  if (const std::string folder = own_folder(); !folder.empty())
    handle = dlopen((folder + kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  // A bare name makes the loader search its usual places. RTLD_NOW makes unresolved symbols fail
  // here, not at a later call.
  if (handle == nullptr) handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    l.problem = why != nullptr ? why : kLibrary;
    return l;
  }
  l.connect = reinterpret_cast<Connect>(dlsym(handle, "ordav_security_pg_connect"));
  l.parse = reinterpret_cast<Parse>(dlsym(handle, "ordav_security_pg_parse"));
  // Both or neither: each caller tests only its own pointer, so one missing function must clear
  // the two.
  if (l.connect == nullptr || l.parse == nullptr) {
    l.connect = nullptr;
    l.parse = nullptr;
    l.problem = std::string(kLibrary) + " lacks the functions this program calls";
  }
  return l;
}

const Loaded& loaded() {
  // Concurrent first callers wait here until the one load has finished.
  static const Loaded once = load();
  return once;
}

}  // namespace

std::unique_ptr<sql::Connection> connect(const std::string& conninfo, const std::string& display,
                                         int timeout_ms, int statement_timeout_ms) {
  const Loaded& l = loaded();
  if (l.connect == nullptr) {
    throw StoreError(Fault::Missing,
                     "security store " + display +
                         ": the PostgreSQL back end is not installed (the package " + kPackage +
                         " installs it): " + l.problem);
  }
  return std::unique_ptr<sql::Connection>(
      l.connect(conninfo.c_str(), display.c_str(), timeout_ms, statement_timeout_ms));
}

std::optional<std::vector<ConninfoOption>> parse_conninfo(const std::string& text) {
  const Loaded& l = loaded();
  if (l.parse == nullptr) {
    throw StoreError(Fault::Missing,
                     std::string("the PostgreSQL back end is not installed (the package ") +
                         kPackage + " installs it): " + l.problem);
  }
  std::vector<ConninfoOption> options;
  // Without captures the lambda converts to the plain function pointer the library expects; the
  // vector travels through context. Keyword and value are copied, since the library frees its
  // options before returning.
  const auto each = [](void* context, const char* keyword, const char* value, int secret) {
    static_cast<std::vector<ConninfoOption>*>(context)->push_back({keyword, value, secret != 0});
  };
  if (l.parse(text.c_str(), each, &options) == 0) return std::nullopt;
  return options;
}

}  // namespace sec::pg_backend
