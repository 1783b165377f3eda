// Hiln, the help module: Init and Kill.
#include "modules/hiln/hiln_state.h"
#include "modules/procedures.h"

namespace Hiln {

mods::ModuleState& state() {
  static constinit mods::ModuleState the_state("Hiln");
  return the_state;
}

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state().init(errors, settings); }
void Kill() { state().kill(); }

}  // namespace Hiln
