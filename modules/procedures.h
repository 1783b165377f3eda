// The entry points of the application's other modules that the navigation tree
// starts or calls, and the procedure descriptors START takes.
#pragma once

#include <string_view>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "interfaces/qprc.h"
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
inline constexpr rt::Procedure PelunBrwANSF{"Pelun:BrwANSF", &Pelun::BrwANSF, nullptr};
inline constexpr rt::Procedure PelunWinAnalisis{"Pelun:WinAnalisis", &Pelun::WinAnalisis, nullptr};
inline constexpr rt::Procedure PelunSlcANS{"Pelun:SlcANS", &Pelun::SlcANS, nullptr};
inline constexpr rt::Procedure PelunSlcANSF{"Pelun:SlcANSF", &Pelun::SlcANSF, nullptr};
inline constexpr rt::Procedure PelunBrwANS{"Pelun:BrwANS", &Pelun::BrwANS, nullptr};
inline constexpr rt::Procedure PelunBrwLMT{"Pelun:BrwLMT", &Pelun::BrwLMT, nullptr};
inline constexpr rt::Procedure FeshSlcEMP{"Fesh:SlcEMP", &Fesh::SlcEMP, nullptr};
inline constexpr rt::Procedure BraskBrwOFI{"Brask:BrwOFI", &Brask::BrwOFI, nullptr};
inline constexpr rt::Procedure BraskBrwOFN{"Brask:BrwOFN", &Brask::BrwOFN, nullptr};
inline constexpr rt::Procedure DulvoBrwBAT{"Dulvo:BrwBAT", &Dulvo::BrwBAT, nullptr};
inline constexpr rt::Procedure JorapTreeApp{"Jorap:TreeApp", &Jorap::TreeApp, nullptr};
inline constexpr rt::Procedure HilnBrwTHY{"Hiln:BrwTHY", nullptr, &Hiln::BrwTHY};
inline constexpr rt::Procedure HilnTreeAyuda{"Hiln:TreeAyuda", nullptr, &Hiln::TreeAyuda};
}  // namespace procs
