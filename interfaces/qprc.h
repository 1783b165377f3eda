// QPRC, the menu node record: one row of the navigation tree.
//
// Twelve fields back to back, 443 bytes, no padding. The whole tree queue is handed
// to the help module's generator, so names, order, types and widths are an
// interface shared with that module; the static_asserts below hold it. It lives
// here, below both modules, and keeps the name the navigation module gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/fixed_text.h"
#include "runtime/queue.h"

namespace Ordav {

#pragma pack(push, 1)
struct QPRC {
  rt::FString<100> TEXTO;
  int32_t NORMALFG = 0;
  int32_t NORMALBG = 0;
  int32_t SELECTEDFG = 0;
  int32_t SELECTEDBG = 0;
  int32_t ICONO = 0;
  int32_t LEVEL = 0;
  uint8_t BOTON = 0;
  rt::FString<3> ORDEN;
  rt::FString<255> PROCEDIMIENTO;
  rt::FString<30> PROCESO;
  rt::FString<30> MODULO;
};
#pragma pack(pop)

static_assert(sizeof(QPRC) == 443);
static_assert(offsetof(QPRC, TEXTO) == 0);
static_assert(offsetof(QPRC, NORMALFG) == 100);
static_assert(offsetof(QPRC, NORMALBG) == 104);
static_assert(offsetof(QPRC, SELECTEDFG) == 108);
static_assert(offsetof(QPRC, SELECTEDBG) == 112);
static_assert(offsetof(QPRC, ICONO) == 116);
static_assert(offsetof(QPRC, LEVEL) == 120);
static_assert(offsetof(QPRC, BOTON) == 124);
static_assert(offsetof(QPRC, ORDEN) == 125);
static_assert(offsetof(QPRC, PROCEDIMIENTO) == 128);
static_assert(offsetof(QPRC, PROCESO) == 383);
static_assert(offsetof(QPRC, MODULO) == 413);

using TreeQueue = rt::Queue<QPRC>;

}  // namespace Ordav
