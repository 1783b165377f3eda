// Jorap, the administration module: its tree is the security store's administration
// console (console.h). The tree runs as a single instance: the
// navigation panel records it in GLO:QVARIA when it starts it and afterwards sends
// it the show request instead of starting another. The entry is this module's to
// remove, which it does as the window closes, so that a later choice starts a new
// tree rather than asking an ended thread to show itself; a close that meets a show
// request already on its way keeps the tree open instead.
#include "menu/catalogue.h"
#include "modules/common/module_state.h"
#include "modules/common/procedure_check.h"
#include "modules/jorap/console.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "runtime/event.h"
#include "runtime/thread.h"

namespace Jorap {
namespace {

constinit mods::ModuleState state("Jorap");

// Removes every entry that names `thread`, with the queue held. The shared buffer is
// what another module last left in it; it is given back as found, so the removal is
// invisible to anyone but a reader of the removed rows.
void unregister(GLO::QVaria::Access& qvaria, rt::ThreadNo thread) {
  if (thread == 0) return;  // not a runtime thread: no entry can name it
  const GLO::QVARIA_REC kept = qvaria->buffer();
  for (int32_t i = qvaria->records(); i >= 1; --i) {
    if (qvaria->row(i).THREADNO == thread && qvaria->get(i)) qvaria->remove();
  }
  qvaria->buffer() = kept;
}

void unregister(rt::ThreadNo thread) {
  auto qvaria = GLO::QVARIA.access();
  unregister(qvaria, thread);
}

// The tree closes only when nobody wants it shown. A panel that finds the entry
// posts the show request with the queue held, so, with the queue held here, either
// the request is already waiting (the tree stays and shows itself) or the entry goes
// and every later choice starts a new tree; no request reaches a closing tree.
bool may_close(rt::ThreadNo self) {
  auto qvaria = GLO::QVARIA.access();
  if (rt::has_pending(rt::ev::ShowRequest)) return false;
  unregister(qvaria, self);
  return true;
}

}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

void TreeApp() {
  const rt::ThreadNo self = rt::this_thread();
  ConsoleHooks hooks;
  hooks.errors = state.errors();
  hooks.may_close = [self] { return may_close(self); };
  // Like every procedure, it asks about itself first. Refused: the panel registered
  // this thread as it started it; the entry goes, so the next choice asks afresh
  // instead of showing a tree that never opened.
  if (!mods::check_start(menu::procedure::JorapTreeApp, "Módulo de Administración")) {
    unregister(self);
    return;
  }
  run_console(hooks);
  // Closed some other way (its manager killed): the entry still goes.
  unregister(self);
}

}  // namespace Jorap
