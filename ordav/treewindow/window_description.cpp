#include "ordav/treewindow/window_description.h"

#include "ordav/treewindow/tree_app_state.h"

namespace Ordav {

namespace {

rt::WindowDescription Describe() {
  using rt::ControlKind;
  rt::WindowDescription w;
  w.description = "Ordav$Ordav001";
  w.name = "P1$WINDOW";
  w.at = {0, 0, 205, 362};
  w.font = {"MS Sans Serif", 8, 400};
  w.background = 200 | (222 << 8) | (227 << 16);
  w.dock_allowed = rt::dock::Left | rt::dock::Float;
  w.dock_current = rt::dock::Left;

  auto add = [&w](rt::ControlDescription c) { w.controls.push_back(std::move(c)); };

  rt::ControlDescription button1;
  button1.field = Field::BUTTON1;
  button1.name = "?BUTTON1";
  button1.kind = ControlKind::Button;
  button1.at = {3, 46, 199, 14};
  button1.text = "Definidos por Usuario";
  add(button1);

  rt::ControlDescription list1;
  list1.field = Field::LIST1;
  list1.name = "?LIST1";
  list1.kind = ControlKind::List;
  list1.at = {4, 61, 198, 298};
  list1.format = kTreeListFormat;
  list1.font = rt::Font{"Arial", 8, 700};
  list1.background = 0xFFFFFF;
  list1.cursor = "mano.cur";
  list1.tip = "Nombre del Procedimiento";
  add(list1);

  rt::ControlDescription sheet;
  sheet.field = Field::SHEET1;
  sheet.name = "?SHEET1";
  sheet.kind = ControlKind::Sheet;
  sheet.at = {3, 1, 200, 44};
  add(sheet);

  rt::ControlDescription tab;
  tab.field = Field::TAB1;
  tab.name = "?TAB1";
  tab.kind = ControlKind::Tab;
  tab.parent = Field::SHEET1;
  add(tab);

  rt::ControlDescription list2;
  list2.field = Field::LIST2;
  list2.name = "?LIST2";
  list2.kind = ControlKind::DropList;
  list2.parent = Field::TAB1;
  list2.at = {17, 17, 165, 10};
  list2.format = kDropListFormat;
  list2.drop = 35;
  list2.background = 0xFFFFFF;
  add(list2);

  rt::ControlDescription exact;
  exact.field = Field::LOC_EXACT;
  exact.name = "?LOC:EXACT";
  exact.kind = ControlKind::Check;
  exact.parent = Field::TAB1;
  exact.at = {184, 16, 0, 0};
  exact.size_to_fit = true;
  exact.msg = "Exactamente";
  exact.tip = "Buscar Exactamente";
  exact.true_value = "1";
  exact.false_value = "0";
  add(exact);

  rt::ControlDescription find;
  find.field = Field::LOC_FIND;
  find.name = "?LOC:FIND";
  find.kind = ControlKind::Entry;
  find.parent = Field::TAB1;
  find.at = {7, 17, 12, 10};
  find.picture = "s255";
  find.msg = "Buscar";
  find.tip = "Buscar";
  find.background = 0xFFFFFF;
  add(find);

  rt::ControlDescription expand;
  expand.field = Field::BUTTON7;
  expand.name = "?BUTTON7";
  expand.kind = ControlKind::Button;
  expand.parent = Field::TAB1;
  expand.at = {80, 28, 69, 14};
  expand.text = "&Expandir Todo";
  expand.icon = "expandir.ico";
  add(expand);

  rt::ControlDescription hide;
  hide.field = Field::BUTTON4;
  hide.name = "?BUTTON4";
  hide.kind = ControlKind::Button;
  hide.parent = Field::TAB1;
  hide.at = {160, 28, 37, 14};
  hide.icon = "subir1.ico";
  add(hide);

  rt::ControlDescription collapse;
  collapse.field = Field::BUTTON8;
  collapse.name = "?BUTTON8";
  collapse.kind = ControlKind::Button;
  collapse.parent = Field::TAB1;
  collapse.at = {7, 29, 75, 14};
  collapse.text = "Contraer Todo";
  collapse.icon = "contraer.ico";
  add(collapse);

  return w;
}

}  // namespace

const rt::WindowDescription& TreeWindowDescription() {
  static const rt::WindowDescription description = Describe();
  return description;
}

}  // namespace Ordav
