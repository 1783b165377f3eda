// A seam for tests: makes every later request of every store fail as if the store had
// gone away (Fault::Unreachable), until cleared. The back ends consult it before each
// request to the database, and before each check for changes.
#pragma once

#include <optional>

#include "security/errors.h"

namespace sec::fault_seam {

void inject(Fault fault);
void clear();
// The fault in force, if any.
std::optional<Fault> current();
// Throws StoreError(fault) naming `store` when a fault is in force.
void check(const std::string& store);

}  // namespace sec::fault_seam
