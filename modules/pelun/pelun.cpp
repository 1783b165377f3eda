// Pelun, the salary-analysis module: rating the job factors, preparing the analysis
// and looking both up. Each procedure runs its own window on the thread START gave it.
#include <string>

#include "modules/common/module_state.h"
#include "modules/common/procedure_window.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"

namespace Pelun {
namespace {

constinit mods::ModuleState state("Pelun");

void run(const char* procedure, const char* title, std::string what) {
  // The tree stores the module code before it starts an analysis procedure, so the
  // window shows the code it found on its first step.
  const std::string module = GLO::MODULO.get().str();
  mods::run_procedure(
      state, procedure, title,
      {std::move(what), "Módulo en uso: " + (module.empty() ? std::string("(ninguno)") : module)});
}

}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void BrwANSF() {
  run(procs::PelunBrwANSF.name, "Calificación de Factores",
      "Calificación de los factores de cada puesto");
}
void WinAnalisis() {
  run(procs::PelunWinAnalisis.name, "Análisis", "Análisis de salarios por puesto");
}
void SlcANS() {
  run(procs::PelunSlcANS.name, "Consulta de Preparación",
      "Consulta de la preparación del análisis");
}
void SlcANSF() {
  run(procs::PelunSlcANSF.name, "Consulta de Calificación",
      "Consulta de la calificación de factores");
}
void BrwANS() {
  run(procs::PelunBrwANS.name, "Preparación del Análisis", "Preparación del análisis de salarios");
}
void BrwLMT() {
  run(procs::PelunBrwLMT.name, "Factores Integrales", "Límites de los factores integrales");
}

}  // namespace Pelun
