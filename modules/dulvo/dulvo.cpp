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
  mods::run_procedure(state, procs::DulvoBrwBAT.name, "Definidos por Usuario",
                      {"Procedimientos definidos por el usuario"});
}

}  // namespace Dulvo
