/*
 * Builds the panel's description, with its size, colours, docking and controls, once, and hands
 * the same object to each caller. RunTreeApp makes its window from it, and the manager later finds
 * fields by the control names given here.
 */
#include "ordav/treewindow/window_description.h"

#include "ordav/state/tree_app_state.h"

namespace Ordav {

namespace {

// Each control carries both a field number, which the manager switches on, and a name, which
// FieldNamed compares without regard to case. Renaming a control here therefore cuts it off from
// its security rule.
rt::WindowDescription Describe() {
  using rt::ControlKind;
  rt::WindowDescription w;
  w.description = "Ordav$Ordav001";
  w.name = "P1$WINDOW";
  // Left, top, width and height. The tree fits inside with 4 + 198 = 202 across and 61 + 298 = 359
  // down; the first Sized event replaces that size with the one FitTreeToWindow works out.
  w.at = {0, 0, 205, 362};
  w.font = {"MS Sans Serif", 8, 400};
  // The first number sits in the low byte and the last in the third, which makes 0xE3DEC8.
  w.background = 200 | (222 << 8) | (227 << 16);
  // Only the starting choice: Init, for a floating start, and ShowOnRequest add Top at run time.
  w.dock_allowed = rt::dock::Left | rt::dock::Float;
  w.dock_current = rt::dock::Left;

  // In the order the description declares them; field numbers follow that order.
  w.controls = {
      {.field = Field::BUTTON1,
       .name = "?BUTTON1",
       .kind = ControlKind::Button,
       .at = {3, 46, 199, 14},
       .text = "Definidos por Usuario"},
      {.field = Field::LIST1,
       .name = "?LIST1",
       .kind = ControlKind::List,
       .at = {4, 61, 198, 298},
       .tip = "Nombre del Procedimiento",
       .format = kTreeListFormat,
       .font = rt::Font{"Arial", 8, 700},
       .background = 0xFFFFFF,
       .cursor = "mano.cur"},
      {.field = Field::SHEET1,
       .name = "?SHEET1",
       .kind = ControlKind::Sheet,
       .at = {3, 1, 200, 44}},
      // The tab has no caption; its tip names it for the eye and for screen readers.
      {.field = Field::TAB1,
       .name = "?TAB1",
       .kind = ControlKind::Tab,
       .parent = Field::SHEET1,
       .tip = "Buscar"},
      {.field = Field::LIST2,
       .name = "?LIST2",
       .kind = ControlKind::DropList,
       .parent = Field::TAB1,
       .at = {17, 17, 165, 10},
       .tip = "Todas las opciones",
       .format = kDropListFormat,
       .drop = 35,
       .background = 0xFFFFFF},
      {.field = Field::LOC_EXACT,
       .name = "?LOC:EXACT",
       .kind = ControlKind::Check,
       .parent = Field::TAB1,
       .at = {184, 16, 0, 0},
       .size_to_fit = true,
       .tip = "Buscar Exactamente",
       .msg = "Exactamente",
       .true_value = "1",
       .false_value = "0"},
      {.field = Field::LOC_FIND,
       .name = "?LOC:FIND",
       .kind = ControlKind::Entry,
       .parent = Field::TAB1,
       .at = {7, 17, 12, 10},
       .tip = "Buscar",
       .msg = "Buscar",
       .picture = "s255",
       .background = 0xFFFFFF},
      {.field = Field::BUTTON7,
       .name = "?BUTTON7",
       .kind = ControlKind::Button,
       .parent = Field::TAB1,
       .at = {80, 28, 69, 14},
       .text = "&Expandir Todo",
       .icon = "expandir.ico"},
      {.field = Field::BUTTON4,
       .name = "?BUTTON4",
       .kind = ControlKind::Button,
       .parent = Field::TAB1,
       .at = {160, 28, 37, 14},
       .icon = "subir1.ico",
       .tip = "Ocultar el panel"},
      {.field = Field::BUTTON8,
       .name = "?BUTTON8",
       .kind = ControlKind::Button,
       .parent = Field::TAB1,
       .at = {7, 29, 75, 14},
       .text = "Contraer Todo",
       .icon = "contraer.ico"},
  };
  return w;
}

}  // namespace

const rt::WindowDescription& TreeWindowDescription() {
  // A local static is initialised on the first call, and by one thread only even if several arrive
  // together. The returned reference stays valid after the call, and being const it keeps one
  // window's changes out of the next one's description.
  static const rt::WindowDescription description = Describe();
  return description;
}

}  // namespace Ordav
