// Fesh, the employee module: choosing the employees an analysis works on.
#include "modules/common/module_state.h"
#include "modules/common/procedure_window.h"
#include "modules/procedures.h"

namespace Fesh {
namespace {
constinit mods::ModuleState state("Fesh");
}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void SlcEMP() {
  mods::run_procedure(state, procs::FeshSlcEMP.name, "Empleados", {"Selección de empleados"});
}

}  // namespace Fesh
