// The window a started procedure of the application's modules opens: its title, a
// few lines saying what it is, the add, modify and delete buttons its rights allow,
// and a Close button. It runs on the calling thread (the thread START made for the
// procedure) until the user closes it. Before it opens, the procedure asks about
// itself (procedure_check.h): refused, no window opens.
//
// Opening emits nothing to the trace: the START record already says the procedure
// began, and a silent open keeps traces the same from run to run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classlib/error_class.h"
#include "modules/common/module_state.h"

namespace mods {

// Fields of a procedure window.
inline constexpr int32_t kLinesField = 1;     // the list of description lines
inline constexpr int32_t kCloseField = 2;     // "&Cerrar"
inline constexpr int32_t kAddField = 3;       // "&Agregar": greyed without the add right
inline constexpr int32_t kChangeField = 4;    // "&Modificar": without the modify right
inline constexpr int32_t kDeleteField = 5;    // "&Borrar": without the delete right
inline constexpr int32_t kViewOnlyField = 6;  // "Solo consulta", shown only when view-only

struct ProcedureWindowSpec {
  std::string procedure;           // "Pelun:BrwANS"
  std::string title;               // "Preparación del Análisis"
  std::vector<std::string> lines;  // what the window is; each shown as one list row
  cl::ErrorClass* errors = nullptr;
  // When set, the show request (rt::ev::ShowRequest) makes the window visible and
  // redisplays it, and records {"event":"shown","procedure":...,"thread":N}.
  bool shows_on_request = false;
  // Asked on the window's thread when the user (or the Close button) closes the
  // window, before it goes: false keeps it open. A window that others find through a
  // shared registry takes itself out of it here, unless a request to it is waiting.
  std::function<bool()> may_close;
  // Runs on the window's thread once the window has closed, before the call returns.
  std::function<void()> on_closed;
  // Runs on the calling thread when the procedure is refused, instead of the window.
  std::function<void()> on_refused;
};

// Asks whether the procedure may run; refused, runs on_refused and returns 3 with no
// window. Otherwise opens the window, runs its event loop until it closes, then runs
// on_closed, and returns the window manager's response.
uint8_t run_procedure_window(const ProcedureWindowSpec& spec);

// The whole of most stand-in procedures: the window of `procedure` with `title` and
// `lines`, reporting to the error reporter `module` was given at Init.
uint8_t run_procedure(const ModuleState& module, const char* procedure, const char* title,
                      std::vector<std::string> lines);

}  // namespace mods
