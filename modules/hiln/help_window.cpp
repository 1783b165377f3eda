// Hiln's two windows: the help register and the help search. Both are started with
// the name of the procedure that asked for help and show it.
#include <string>

#include "modules/common/procedure_window.h"
#include "modules/hiln/hiln_state.h"
#include "modules/procedures.h"

namespace Hiln {
namespace {

void run(const char* procedure, const char* title, const char* what, const char* caller) {
  mods::run_procedure(state(), procedure, title,
                      {what, std::string("Llamado desde: ") + (caller ? caller : "")});
}

}  // namespace

void BrwTHY(const char* caller) {
  run(procs::HilnBrwTHY.name, "Registro de Ayuda", "Registro de los textos de ayuda", caller);
}
void TreeAyuda(const char* caller) {
  run(procs::HilnTreeAyuda.name, "Buscar Ayuda", "Búsqueda en los textos de ayuda", caller);
}

}  // namespace Hiln
