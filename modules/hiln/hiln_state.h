// Hiln's module state, shared by its windows and its help generator.
#pragma once

#include "modules/common/module_state.h"

namespace Hiln {
mods::ModuleState& state();
}  // namespace Hiln
