// Dulvo: the procedures the user defines for the application.
#include "modules/common/module_state.h"
#include "modules/common/procedure_window.h"
#include "modules/procedures.h"

namespace Dulvo {
namespace {
constinit mods::ModuleState state("Dulvo");
}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void BrwBAT() {
  mods::ProcedureWindowSpec spec;
  spec.procedure = "Dulvo:BrwBAT";
  spec.title = "Definidos por Usuario";
  spec.lines = {"Procedimientos definidos por el usuario"};
  spec.errors = state.errors();
  mods::run_procedure_window(spec);
}

}  // namespace Dulvo
