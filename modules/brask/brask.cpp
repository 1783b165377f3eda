// Brask, the common catalogues: the jobs and the levels the analysis rates.
#include "modules/common/module_state.h"
#include "modules/common/procedure_window.h"
#include "modules/procedures.h"

namespace Brask {
namespace {
constinit mods::ModuleState state("Brask");
}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void BrwOFI() {
  mods::run_procedure(state, procs::BraskBrwOFI.name, "Oficios", {"Catálogo de oficios"});
}
void BrwOFN() {
  mods::run_procedure(state, procs::BraskBrwOFN.name, "Niveles",
                      {"Catálogo de niveles de los oficios"});
}

}  // namespace Brask
