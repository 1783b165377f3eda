// The administration module's tree window: the security store's administration
// console for the administrator who is signed in. Its pages (Usuarios, Grupos,
// Aplicaciones, Permisos por procedimiento, Seguridad de controles, Auditoría,
// ¿Por qué?) read and change the store through the security module's
// administration interface, one audited transaction a change.
//
// Someone who is not an administrator of the store (or a session without a store)
// gets the same window with one page, "Mi usuario": their own user, read only, and
// the reason the rest is not offered.
#pragma once

#include <functional>

#include "classlib/error_class.h"

namespace Jorap {

struct ConsoleHooks {
  cl::ErrorClass* errors = nullptr;
  // Asked when the user closes the window, after any question about unsaved edits:
  // false keeps it open.
  std::function<bool()> may_close;
};

// Opens the console on the calling thread and runs it until it closes.
void run_console(const ConsoleHooks& hooks);

}  // namespace Jorap
