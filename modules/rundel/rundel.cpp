// The root module: the session values every module reads, the shared-variables
// queue, the per-thread request variables and file managers.
#include "modules/rundel/rundel.h"

#include <array>
#include <stdexcept>
#include <string>

#include "modules/common/module_state.h"

namespace Rundel {

thread_local uint8_t GLOBALREQUEST = 0;
thread_local uint8_t GLOBALRESPONSE = 0;
thread_local int32_t VCRREQUEST = 0;

namespace {
constinit mods::ModuleState state("Rundel");
}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) { state.init(errors, settings); }
void Kill() { state.kill(); }

cl::FileManager& file_manager(int number) {
  // Each thread gets its own 345 managers the first time it asks, none before.
  thread_local std::array<cl::FileManager, kFileManagers> managers;
  if (number < 1 || number > kFileManagers) {
    throw std::out_of_range("Rundel::file_manager: there is no file manager " +
                            std::to_string(number) + "; they are numbered 1 to " +
                            std::to_string(kFileManagers));
  }
  return managers[static_cast<std::size_t>(number - 1)];
}

void reset_session() {
  Kevo::USUARIO.set({});
  Kevo::APLICACION.set({});
  Kevo::GRUPO.set({});
  Kevo::PROCESO.set({});
  Kevo::CNFOPCION.set({});
  Kevo::OCULTAARBOL.set({});
  Kevo::A_ADI.set(0);
  Kevo::A_MOD.set(0);
  Kevo::A_BOR.set(0);
  Kevo::A_VERONLY.set(0);
  GLO::BOTON.set({});
  GLO::MODULO.set({});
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
Rundel::Global<uint8_t> A_ADI;
Rundel::Global<uint8_t> A_MOD;
Rundel::Global<uint8_t> A_BOR;
Rundel::Global<uint8_t> A_VERONLY;
}  // namespace Kevo

namespace GLO {
Rundel::Global<rt::FString<1>> BOTON;
Rundel::Global<rt::CString<9>> MODULO;
QVaria QVARIA;
}  // namespace GLO
