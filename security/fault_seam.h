// A seam for tests: makes every later request of every store fail as if the store had
// gone away (Fault::Unreachable), until cleared. The back ends consult it before each
// request to the database, and before each check for changes.
#pragma once

#include <optional>

#include "security/errors.h"

namespace sec::fault_seam {

void inject(Fault fault);
void clear();
// Kills the process (SIGKILL, nothing cleaned up) just before its `requests`-th
// request from now: how a test shows that a writer dying mid-transaction leaves the
// store as it was. 0 turns it off.
void kill_after(int requests);
// The fault in force, if any.
std::optional<Fault> current();
// Throws StoreError(fault) naming `store` when a fault is in force.
void check(const std::string& store);

}  // namespace sec::fault_seam
