/*
 * Keeps a module's error and settings objects as pointers it does not own, set by init and cleared
 * by kill, and traces both events when tracing is on.
 */
#include "modules/common/module_state.h"

#include "runtime/trace.h"

namespace mods {

namespace {

rt::trace::Record event_record(const char* event, const char* module) {
  return {{"event", event}, {"module", module}};
}

template <typename Object>
rt::trace::Record label_or_null(const Object* object) {
  // A missing object is traced as JSON null, so its label is never read through a null pointer.
  return object ? rt::trace::Record(object->label) : rt::trace::Record(nullptr);
}

}  // namespace

void ModuleState::hold(cl::ErrorClass* errors, cl::INIClass* settings) {
  errors_.store(errors, std::memory_order_release);
  settings_.store(settings, std::memory_order_release);
}

void ModuleState::init(cl::ErrorClass* errors, cl::INIClass* settings) {
  hold(errors, settings);
  // The pointers are already stored here; tracing affects only the record.
  if (!rt::trace::enabled()) return;
  rt::trace::Record record = event_record("init", name_);
  record["errors"] = label_or_null(errors);
  record["settings"] = label_or_null(settings);
  rt::trace::emit(record);
}

void ModuleState::kill() {
  hold(nullptr, nullptr);
  if (rt::trace::enabled()) rt::trace::emit(event_record("kill", name_));
}

}  // namespace mods
