#include "modules/common/module_state.h"

#include "runtime/trace.h"

namespace mods {

void ModuleState::init(cl::ErrorClass* errors, cl::INIClass* settings) {
  errors_.store(errors, std::memory_order_release);
  settings_.store(settings, std::memory_order_release);
  if (!rt::trace::enabled()) return;
  rt::trace::Record record;
  record["event"] = "init";
  record["module"] = name_;
  record["errors"] = errors ? rt::trace::Record(errors->label) : rt::trace::Record(nullptr);
  record["settings"] = settings ? rt::trace::Record(settings->label) : rt::trace::Record(nullptr);
  rt::trace::emit(record);
}

void ModuleState::kill() {
  errors_.store(nullptr, std::memory_order_release);
  settings_.store(nullptr, std::memory_order_release);
  if (!rt::trace::enabled()) return;
  rt::trace::Record record;
  record["event"] = "kill";
  record["module"] = name_;
  rt::trace::emit(record);
}

}  // namespace mods
