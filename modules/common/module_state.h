// What each of the application's modules keeps between its Init and its Kill: the
// error reporter and settings object it was handed, and the trace of both calls.
//
// A module may be brought up and down from any thread and its windows read the
// reporter from theirs, so the two pointers are atomics. Every Init and every Kill
// is traced, a repeated one included: the module that calls them is the one that
// promises to call each once, and the trace is how a test sees that it did.
#pragma once

#include <atomic>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"

namespace mods {

class ModuleState {
 public:
  // `name` is the module's name in the trace ("Brask"); it must outlive the object.
  explicit constexpr ModuleState(const char* name) : name_(name) {}

  // Records {"event":"init","module":...,"errors":label|null,"settings":label|null}.
  void init(cl::ErrorClass* errors, cl::INIClass* settings);
  // Records {"event":"kill","module":...}. The objects handed to Init are forgotten:
  // the host may destroy them once the modules are down.
  void kill();

  const char* name() const { return name_; }
  cl::ErrorClass* errors() const { return errors_.load(std::memory_order_acquire); }
  cl::INIClass* settings() const { return settings_.load(std::memory_order_acquire); }

 private:
  void hold(cl::ErrorClass* errors, cl::INIClass* settings);

  const char* name_;
  std::atomic<cl::ErrorClass*> errors_{nullptr};
  std::atomic<cl::INIClass*> settings_{nullptr};
};

}  // namespace mods
