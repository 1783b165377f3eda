// The entry points of the application's other modules that the navigation tree
// starts or calls, and the procedure descriptors START takes.
#pragma once

#include <array>
#include <string_view>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "interfaces/qprc.h"
#include "menu/catalogue.h"
#include "runtime/thread.h"

#define ORDAV_DECLARE_MODULE(M)                              \
  namespace M {                                              \
  void Init(cl::ErrorClass* errors, cl::INIClass* settings); \
  void Kill();                                               \
  }

ORDAV_DECLARE_MODULE(Brask)
ORDAV_DECLARE_MODULE(Pelun)
ORDAV_DECLARE_MODULE(Fesh)
ORDAV_DECLARE_MODULE(Dulvo)
ORDAV_DECLARE_MODULE(Hiln)
ORDAV_DECLARE_MODULE(Jorap)
#undef ORDAV_DECLARE_MODULE

namespace Pelun {
void BrwANSF();
void WinAnalisis();
void SlcANS();
void SlcANSF();
void BrwANS();
void BrwLMT();
}  // namespace Pelun
namespace Fesh {
void SlcEMP();
}
namespace Brask {
void BrwOFI();
void BrwOFN();
}  // namespace Brask
namespace Dulvo {
void BrwBAT();
}
namespace Jorap {
void TreeApp();
}
namespace Hiln {
void BrwTHY(const char* caller);
void TreeAyuda(const char* caller);
// Writes a help index of `tree` and returns. Records {"event":"call",...}.
void GenAyuda(std::string_view caller, std::string_view title, Ordav::TreeQueue& tree);
}  // namespace Hiln

// Descriptors for START, named as the application names them.
namespace procs {
namespace name = menu::procedure;
inline constexpr rt::Procedure PelunBrwANSF{name::PelunBrwANSF, &Pelun::BrwANSF, nullptr};
inline constexpr rt::Procedure PelunWinAnalisis{name::PelunWinAnalisis, &Pelun::WinAnalisis,
                                                nullptr};
inline constexpr rt::Procedure PelunSlcANS{name::PelunSlcANS, &Pelun::SlcANS, nullptr};
inline constexpr rt::Procedure PelunSlcANSF{name::PelunSlcANSF, &Pelun::SlcANSF, nullptr};
inline constexpr rt::Procedure PelunBrwANS{name::PelunBrwANS, &Pelun::BrwANS, nullptr};
inline constexpr rt::Procedure PelunBrwLMT{name::PelunBrwLMT, &Pelun::BrwLMT, nullptr};
inline constexpr rt::Procedure FeshSlcEMP{name::FeshSlcEMP, &Fesh::SlcEMP, nullptr};
inline constexpr rt::Procedure BraskBrwOFI{name::BraskBrwOFI, &Brask::BrwOFI, nullptr};
inline constexpr rt::Procedure BraskBrwOFN{name::BraskBrwOFN, &Brask::BrwOFN, nullptr};
inline constexpr rt::Procedure DulvoBrwBAT{name::DulvoBrwBAT, &Dulvo::BrwBAT, nullptr};
inline constexpr rt::Procedure JorapTreeApp{name::JorapTreeApp, &Jorap::TreeApp, nullptr};
inline constexpr rt::Procedure HilnBrwTHY{name::HilnBrwTHY, nullptr, &Hiln::BrwTHY};
inline constexpr rt::Procedure HilnTreeAyuda{name::HilnTreeAyuda, nullptr, &Hiln::TreeAyuda};

// Every procedure above, for finding one by the name a menu row gives.
inline constexpr std::array<const rt::Procedure*, 13> kAll{
    &PelunBrwANSF, &PelunWinAnalisis, &PelunSlcANS,  &PelunSlcANSF, &PelunBrwANS,
    &PelunBrwLMT,  &FeshSlcEMP,       &BraskBrwOFI,  &BraskBrwOFN,  &DulvoBrwBAT,
    &JorapTreeApp, &HilnBrwTHY,       &HilnTreeAyuda};

// The descriptor of `procedure` (exactly as the module names it), or nullptr.
constexpr const rt::Procedure* Named(std::string_view procedure) {
  for (const rt::Procedure* p : kAll) {
    if (procedure == p->name) return p;
  }
  return nullptr;
}
}  // namespace procs
