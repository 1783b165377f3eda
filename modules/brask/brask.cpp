// Brask, the common catalogues: the jobs and the levels the analysis rates.
#include "modules/common/module_state.h"
#include "modules/common/procedure_window.h"
#include "modules/procedures.h"

namespace Brask {
namespace {

constinit mods::ModuleState state("Brask");

void run(const char* procedure, const char* title, const char* what) {
  mods::ProcedureWindowSpec spec;
  spec.procedure = procedure;
  spec.title = title;
  spec.lines = {what};
  spec.errors = state.errors();
  mods::run_procedure_window(spec);
}

}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void BrwOFI() { run("Brask:BrwOFI", "Oficios", "Catalogo de oficios"); }
void BrwOFN() { run("Brask:BrwOFN", "Niveles", "Catalogo de niveles de los oficios"); }

}  // namespace Brask
