// Jorap, the administration module. Its tree runs as a single instance: the
// navigation panel records it in GLO:QVARIA when it starts it and afterwards sends
// it the show request instead of starting another. The entry is this module's to
// remove, which it does when the window closes, so that a later choice starts a new
// tree rather than asking an ended thread to show itself.
#include "modules/common/module_state.h"
#include "modules/common/procedure_window.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "runtime/thread.h"

namespace Jorap {
namespace {

constinit mods::ModuleState state("Jorap");

// Removes every entry that names `thread`. The shared buffer is what another
// module last left in it; it is given back as found, so the removal is invisible
// to anyone but a reader of the removed rows.
void unregister(rt::ThreadNo thread) {
  if (thread == 0) return;  // not a runtime thread: no entry can name it
  auto qvaria = GLO::QVARIA.access();
  const GLO::QVARIA_REC kept = qvaria->buffer();
  for (int32_t i = qvaria->records(); i >= 1; --i) {
    if (qvaria->row(i).THREADNO == thread && qvaria->get(i)) qvaria->remove();
  }
  qvaria->buffer() = kept;
}

}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void TreeApp() {
  const rt::ThreadNo self = rt::this_thread();
  mods::ProcedureWindowSpec spec;
  spec.procedure = "Jorap:TreeApp";
  spec.title = "Modulo de Administracion";
  spec.lines = {"Usuarios", "Grupos", "Permisos por procedimiento", "Aplicaciones"};
  spec.errors = state.errors();
  spec.shows_on_request = true;
  spec.on_closed = [self] { unregister(self); };
  mods::run_procedure_window(spec);
}

}  // namespace Jorap
