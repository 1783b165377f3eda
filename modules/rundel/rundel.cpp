// The root module: the session values every module reads, the shared-variables
// queue, the per-thread request variables and file managers.
#include "modules/rundel/rundel.h"

#include <array>
#include <string>

#include "modules/common/module_state.h"

namespace Rundel {

thread_local uint8_t GLOBALREQUEST = 0;
thread_local uint8_t GLOBALRESPONSE = 0;
thread_local int32_t VCRREQUEST = 0;

namespace {
constinit mods::ModuleState state("Rundel");

// The calling thread's latest answer: add, modify, delete, view-only.
struct ThreadRights {
  // Tells a thread whose answer was four zeros from one that has asked nothing and so reads the
  // process values.
  bool answered = false;
  std::array<uint8_t, 4> values{};
};
thread_local ThreadRights thread_rights;

std::atomic<StartCheck> start_check{nullptr};
}  // namespace

uint8_t Right::get() const {
  // index_ is not range-checked here; it must be 0 to 3, as the four definitions in Kevo give it.
  if (thread_rights.answered) return thread_rights.values[static_cast<std::size_t>(index_)];
  return process_.load(std::memory_order_relaxed);
}

void Right::set(uint8_t value) { process_.store(value, std::memory_order_relaxed); }

void set_process_rights(uint8_t add, uint8_t modify, uint8_t remove, uint8_t view_only) {
  Kevo::A_ADI.set(add);
  Kevo::A_MOD.set(modify);
  Kevo::A_BOR.set(remove);
  Kevo::A_VERONLY.set(view_only);
}

// The order must match the indices of Kevo's rights: after (1, 0, 0, 1), A_ADI and A_VERONLY read
// 1 on this thread, while other threads see no change.
void set_thread_rights(uint8_t add, uint8_t modify, uint8_t remove, uint8_t view_only) {
  thread_rights.answered = true;
  thread_rights.values = {add, modify, remove, view_only};
}

void forget_thread_rights() { thread_rights = {}; }

void set_start_check(StartCheck check) { start_check.store(check); }

uint8_t check_start(std::string_view user, std::string_view application, std::string_view procedure,
                    std::string_view title) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it in between.
  const StartCheck check = start_check.load();
  return check == nullptr ? 0 : check(user, application, procedure, title);
}

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

std::span<cl::FileManager, kFileManagers> file_managers() {
  // Each thread gets its own 345 managers the first time it asks, none before.
  thread_local std::array<cl::FileManager, kFileManagers> managers;
  // The span points into thread-local storage, so it must not outlive the calling thread.
  return managers;
}

void reset_session() {
  Kevo::USUARIO.set({});
  Kevo::APLICACION.set({});
  Kevo::GRUPO.set({});
  Kevo::PROCESO.set({});
  Kevo::CNFOPCION.set({});
  Kevo::OCULTAARBOL.set({});
  set_process_rights(0, 0, 0, 0);
  // Needed besides the zeros above, which a thread holding an answer of its own would not see.
  // Other threads keep their answers.
  forget_thread_rights();
  GLO::BOTON.set({});
  GLO::MODULO.set({});
  // Holds the queue's lock until the function returns, so no other thread gets in between the two
  // calls.
  auto qvaria = GLO::QVARIA.access();
  qvaria->free();
  qvaria->clear_buffer();
}

}  // namespace Rundel

namespace Kevo {
Rundel::Global<rt::CString<31>> USUARIO;
Rundel::Global<rt::FString<12>> APLICACION;
Rundel::Global<rt::FString<4>> GRUPO;
Rundel::Global<rt::FString<25>> PROCESO;
Rundel::Global<rt::FString<60>> CNFOPCION;
Rundel::Global<rt::CString<21>> OCULTAARBOL;
Rundel::Right A_ADI(0);
Rundel::Right A_MOD(1);
Rundel::Right A_BOR(2);
Rundel::Right A_VERONLY(3);
}  // namespace Kevo

namespace GLO {
Rundel::Global<rt::FString<1>> BOTON;
Rundel::Global<rt::CString<9>> MODULO;
QVaria QVARIA;
}  // namespace GLO
