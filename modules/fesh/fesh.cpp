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
  mods::ProcedureWindowSpec spec;
  spec.procedure = "Fesh:SlcEMP";
  spec.title = "Empleados";
  spec.lines = {"Seleccion de empleados"};
  spec.errors = state.errors();
  mods::run_procedure_window(spec);
}

}  // namespace Fesh
