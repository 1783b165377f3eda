#include "ordav/module/module.h"

#include "modules/rundel/rundel.h"
#include "ordav/services/dependencies.h"
#include "runtime/module_header.h"

namespace Ordav {

std::atomic<cl::ErrorClass*> CurrentErrors{nullptr};
std::atomic<cl::INIClass*> CurrentSettings{nullptr};

namespace {

// Made by the load hook, gone after the unload hook.
cl::TranslatorClass* translator = nullptr;
cl::FuzzyClass* fuzzy = nullptr;
cl::ErrorClass* errors = nullptr;
cl::INIClass* settings = nullptr;

// A plain pointer, not an object with a destructor: a thread_local with a destructor
// would pin the library in memory and keep dlclose from unloading it.
thread_local cl::ErrorStatusClass* thread_error_status = nullptr;

std::atomic<bool> init_done{false};
std::atomic<bool> kill_done{false};

void InitModuleObjects() {
  errors->Init(thread_error_status);
  settings->Init("Ordav.INI", 0, 0);
  CurrentSettings = settings;
  cl::ErrorClass* none = nullptr;
  CurrentErrors.compare_exchange_strong(none, errors);
  translator->Init();
  // The matcher is set up for case-blind matching anywhere in a text, as the
  // application's modules set theirs up at load, but nothing here matches with it:
  // the tree's search is a plain INSTRING over the rows (treewindow/search.cpp).
  // It stays ready for whoever asks ModuleFuzzy().
  fuzzy->Init();
  fuzzy->SetOption(cl::FuzzyClass::IgnoreCase, 1);
  fuzzy->SetOption(cl::FuzzyClass::WordOnly, 0);
}

void KillModuleObjects() {
  fuzzy->Kill();
  translator->Kill();
  settings->Kill();
  CurrentSettings = nullptr;
  CurrentErrors = nullptr;
}

void LoadHook() {
  translator = new cl::TranslatorClass;
  fuzzy = new cl::FuzzyClass;
  errors = new cl::ErrorClass;
  settings = new cl::INIClass;
  InitModuleObjects();
}

// The file managers belong to the root module, which may stay loaded after us: none
// may keep pointing at our reporter once it is deleted. Init gave it to the calling
// thread's managers only, and the host loads, initialises and unloads on one thread.
void ForgetOwnReporter() {
  for (cl::FileManager& manager : Rundel::file_managers()) {
    if (manager.errors() == errors) manager.SetErrors(nullptr);
  }
}

void UnloadHook() {
  KillModuleObjects();
  ForgetOwnReporter();
  delete settings;
  settings = nullptr;
  delete errors;
  errors = nullptr;
  delete translator;
  translator = nullptr;
  // The fuzzy matcher goes too: left behind, every load and unload would leak one.
  delete fuzzy;
  fuzzy = nullptr;
}

void ThreadStartHook() {
  if (thread_error_status == nullptr) thread_error_status = new cl::ErrorStatusClass;
}

void ThreadEndHook() {
  delete thread_error_status;
  thread_error_status = nullptr;
}

const rt::ModuleHeader header{"Ordav", &LoadHook, &UnloadHook, &ThreadStartHook, &ThreadEndHook};

__attribute__((constructor)) void Attach() { ModuleEntry(rt::reason::Load); }
__attribute__((destructor)) void Detach() { ModuleEntry(rt::reason::Unload); }

}  // namespace

cl::TranslatorClass* ModuleTranslator() { return translator; }
cl::FuzzyClass* ModuleFuzzy() { return fuzzy; }
cl::ErrorClass* ModuleErrors() { return errors; }
cl::INIClass* ModuleSettings() { return settings; }
cl::ErrorStatusClass* ThreadErrorStatus() { return thread_error_status; }

void ModuleEntry(int reason) {
  switch (reason) {
    case rt::reason::Unload:
    case rt::reason::Load:
    case rt::reason::ThreadStart:
    case rt::reason::ThreadEnd:
      rt::module_entry(header, reason);
      break;
    default:
      break;
  }
}

}  // namespace Ordav

extern "C" void Init(cl::ErrorClass* host_errors, cl::INIClass* host_settings) {
  using namespace Ordav;
  if (init_done.exchange(true)) return;
  if (host_errors != nullptr) CurrentErrors = host_errors;
  if (host_settings != nullptr) CurrentSettings = host_settings;
  cl::ErrorClass* in_force = CurrentErrors.load();
  for (cl::FileManager& manager : Rundel::file_managers()) manager.SetErrors(in_force);
  for (const auto& module : services::Dependencies()) module.init(host_errors, host_settings);
}

extern "C" void Kill() {
  using namespace Ordav;
  if (kill_done.exchange(true)) return;
  for (const auto& module : services::Dependencies()) module.kill();
}
