// The module's lifecycle: what lives from load to unload, and the exported Init and
// Kill that bring the eight dependency modules up and down.
//
// Load constructs and sets up the module-wide objects and points CurrentErrors and
// CurrentSettings at the module's own; Init adopts the host's error reporter and
// settings object where they are given; unload shuts the objects down again. Init
// and Kill each act once per load, even when two threads make their first call at
// the same moment.
#pragma once

#include <atomic>

#include "classlib/error_class.h"
#include "classlib/fuzzy_class.h"
#include "classlib/ini_class.h"
#include "classlib/translator_class.h"

namespace Ordav {

// The error reporter and settings object in force; null before load and after unload.
extern std::atomic<cl::ErrorClass*> CurrentErrors;
extern std::atomic<cl::INIClass*> CurrentSettings;

// The module-wide objects; null while the module is not loaded. The tree window
// uses the translator; the others are made and set up at load because that is the
// module's load behaviour (the settings object stands ready though no setting is
// read, and the error reporter is what CurrentErrors falls back on), and they are
// reachable here under the names the application gives them.
cl::TranslatorClass* ModuleTranslator();
cl::FuzzyClass* ModuleFuzzy();
cl::ErrorClass* ModuleErrors();
cl::INIClass* ModuleSettings();

// The calling thread's error status (made by the thread-start hook).
cl::ErrorStatusClass* ThreadErrorStatus();

// The loader's events by reason number (0 unload, 1 load, 2 thread start, 3 thread
// end), handed to the runtime with the module's header; other numbers are ignored.
void ModuleEntry(int reason);

}  // namespace Ordav

// The module's exported entry points, found by a host through their plain names;
// the only symbols libordav.so exports (ordav/exports.map).
extern "C" {
__attribute__((visibility("default"))) void Init(cl::ErrorClass* errors, cl::INIClass* settings);
__attribute__((visibility("default"))) void Kill();
__attribute__((visibility("default"))) void TreeApp();
}
