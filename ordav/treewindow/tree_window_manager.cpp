/*
 * Drives the tree window from setup to teardown and turns its events into actions on the tree
 * queue. Init checks the right to run before it opens the window, then fills the tree and applies
 * the control rules. After that, accepted controls lead to launching, searching, expanding,
 * collapsing or hiding, a new selection feeds the find box, and window events cover showing,
 * resizing and the two alerted keys. The handlers share the state behind st, so a row, a text or a
 * control list left there by one is picked up by another. Kill empties the queue and takes back
 * the procedure name Init registered.
 */
#include "ordav/treewindow/tree_window_manager.h"

#include <algorithm>

#include <array>
#include <string>

#include "interfaces/panel.h"
#include "menu/catalogue.h"
#include "modules/kevo55/kevo55.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "ordav/catalogue/catalogue.h"
#include "ordav/launch/launch.h"
#include "ordav/module/module.h"
#include "ordav/services/security.h"
#include "runtime/message.h"
#include "runtime/window.h"

namespace Ordav {

namespace {

constexpr const char* kProcedure = menu::procedure::OrdavTreeApp;

// A secured control's field, found by its name in the window's description (the
// security store's names differ from the description's in case only).
int32_t FieldNamed(const rt::Window& w, std::string_view name) {
  // A result of 0 means no control has that name. Since field 0 stands for the window itself in
  // property calls, each name in menu::kSecuredControls needs a control of the same name in the
  // description.
  for (const rt::ControlDescription& c : w.description().controls) {
    if (rt::same_text_nocase(c.name, name)) return c.field;
  }
  return 0;
}

}  // namespace

uint8_t TreeWindowManager::Init() {
  if (cl::ErrorClass* errors = CurrentErrors.load()) errors->SetProcedureName(kProcedure);
  // Copied before GLOBALREQUEST is zeroed further down; ApplyControlSecurity needs the original
  // request to recognise a Change.
  REQUEST = Rundel::GLOBALREQUEST;
  const uint8_t base = cl::WindowManager::Init();
  if (base != cl::Level::Benign) return base;

  FIRSTFIELD = Field::BUTTON1;
  VCRREQUEST = &Rundel::VCRREQUEST;
  ERRORS = CurrentErrors.load();
  AddItem(toolbar_);
  Rundel::GLOBALREQUEST = 0;
  Rundel::GLOBALRESPONSE = 0;
  if (cl::TranslatorClass* translator = ModuleTranslator()) AddItem(*translator);

  Kevo::PROCESO.set(rt::FString<25>(kProcedure));
  // Leaving here, before Open, means a session without the right to run the panel never gets its
  // window opened.
  if (services::MayRun(kProcedure) == 0) return cl::Level::Fatal;

  // Only zero or not zero matters later: with all four flags at 0, Run turns each request into
  // ViewOnly, while a single flag at 1 lets requests through as they are.
  st.loc.RIGHTS = static_cast<uint8_t>(Kevo::A_ADI.get() + Kevo::A_MOD.get() + Kevo::A_BOR.get() +
                                       Kevo::A_VERONLY.get());

  rt::Window& w = *st.window;
  Open(w, nullptr);
  w.set_title(menu::kTitle);
  // An "s" in either case, trailing spaces ignored, starts the panel floating. Float can be set
  // first because the window's description already allows it; the next call adds Top to the
  // allowed places.
  if (rt::upper(GLO::BOTON.get().clipped()) == "S") {
    w.set_prop(0, rt::prop::DockCurrent, rt::dock::Float);
    w.set_prop(0, rt::prop::DockAllowed, rt::dock::Left | rt::dock::Top | rt::dock::Float);
  }
  w.set_prop(0, prop::AfterAccept, 0);

  st.queue().free();
  BuildCatalogue(st);
  CollapseAll(st);

  // Only the first character is kept, so a setting of "SI" would give "S"; an empty one gives a
  // space.
  const auto hide_tree = Kevo::OCULTAARBOL.get();
  st.loc.HIDETREE =
      hide_tree.view().empty() ? std::string_view(" ") : hide_tree.view().substr(0, 1);

  // A key has to be alerted to come back as an AlertKey event; TakeWindowEvent answers this one
  // and AltF11.
  w.alert(rt::key::AltF12);
  w.set_prop(Field::LIST1, prop::TreeListSetting, 10);
  ApplyControlSecurity();
  w.alert(rt::key::AltF11);
  SetAlerts();
  w.display();

  rt::notify(notice::Opened, rt::kMainThread, 0);
  return cl::Level::Benign;
}

// Lists the secured controls and, when control security is on, disables or hides them by their
// rules. The list is filled either way, because AskToDefineSecurity hands it on to Kevo045.
void TreeWindowManager::ApplyControlSecurity() {
  rt::Window& w = *st.window;
  st.controls->free();
  st.loc.CONTROLSEC = std::string(1, services::ControlSecurityFor(kProcedure));
  for (const std::string_view name : menu::kSecuredControls) {
    st.controls->buffer().NOMBRECONTROL = name;
    st.controls->add();
    // Moves to the next name rather than returning, so the list is complete even when no rule is
    // applied.
    if (st.loc.CONTROLSEC.view() != "1") continue;

    const services::ControlRule rule = services::ControlRuleFor(kProcedure, name);
    const int32_t field = FieldNamed(w, name);
    st.loc.SCC.SCCNOEJEC = std::string(1, rule.noejec);
    st.loc.SCC.SCCVER = std::string(1, rule.ver);
    // With noejec '1', a ver of 'D' or 'd' disables the control and any other value hides it. With
    // '2', the control is disabled only under a Change request and a ver that is not blank. Any
    // other noejec leaves it as it is.
    if (rule.noejec == '1') {
      if (rt::upper(std::string(1, rule.ver)) == "D") {
        w.set_prop(field, rt::prop::Disable, 1);
      } else {
        w.set_prop(field, rt::prop::Hide, 1);
      }
    } else if (rule.noejec == '2') {
      if (REQUEST == cl::Request::Change && rule.ver != ' ')
        w.set_prop(field, rt::prop::Disable, 1);
    }
  }
}

uint8_t TreeWindowManager::Kill() {
  const uint8_t base = cl::WindowManager::Kill();
  // When the base does not report Benign, the queue and the registered procedure name are left in
  // place.
  if (base != cl::Level::Benign) return base;
  st.queue().free();
  if (cl::ErrorClass* errors = CurrentErrors.load()) errors->RemoveProcedureName();
  return cl::Level::Benign;
}

uint8_t TreeWindowManager::Run(uint16_t number, uint8_t request) {
  if (st.loc.RIGHTS == 0) return cl::WindowManager::Run(number, cl::Request::ViewOnly);
  return cl::WindowManager::Run(number, request);
}

uint8_t TreeWindowManager::TakeAccepted() {
  // The base handles the event first, but its result does not stop the switch; it is returned at
  // the end unless the tree had no row to launch.
  const uint8_t result = cl::WindowManager::TakeAccepted();
  rt::Window& w = *st.window;
  switch (w.field()) {
    case Field::BUTTON1:
      Update();
      StartGivingWay(procs::DulvoBrwBAT);  // its window first, the panel's reset after
      Reset(0);
      break;
    case Field::LIST1:
      if (TreeAccepted() == cl::Level::Notify) return cl::Level::Notify;
      break;
    case Field::LIST2:
      DropDownAccepted();
      break;
    case Field::LOC_FIND:
      SearchTree(st);
      break;
    case Field::BUTTON7:
      Update();
      ExpandAll(st);
      ShowFromFirstRow(st);
      break;
    case Field::BUTTON4:
      Update();
      // Unlike the hide after a start, this one happens whatever the session says,
      // and also when nothing was started.
      HideAndTellThread1(st);
      break;
    case Field::BUTTON8:
      Update();
      CollapseAll(st);
      break;
    default:
      break;
  }
  return result;
}

uint8_t TreeWindowManager::TreeAccepted() {
  rt::Window& w = *st.window;
  // Kept in the state so the same row can be selected again after LaunchSelected. A number with no
  // row behind it gives Notify, and nothing is launched.
  st.loc.CHOICE = w.choice(Field::LIST1);
  if (!st.queue().get(st.loc.CHOICE)) return cl::Level::Notify;
  LaunchSelected(st);
  w.select(Field::LIST1, st.loc.CHOICE);
  w.set_prop(0, prop::AfterAccept, 10);
  w.display();
  Update();
  return cl::Level::Benign;
}

void TreeWindowManager::DropDownAccepted() {
  rt::Window& w = *st.window;
  // Opened first, so that the row picked in the drop-down list can be shown even if it sat inside
  // a closed node.
  ExpandAll(st);
  const int32_t r = w.choice(Field::LIST2);
  st.queue().get(r);
  // Selecting the row redraws the list, so the opened nodes show with it.
  w.select(Field::LIST1, r);
  w.display();
  // With the exact box ticked, a pick also counts as a double click on the tree row: the posted
  // event arrives as an accepted LIST1 and launches the row through TreeAccepted. Otherwise only
  // the selection moves.
  if (st.loc.EXACT != 0) {
    w.presskey(rt::key::MouseLeft2);
    w.post(rt::ev::Accepted, Field::LIST1);
  }
}

uint8_t TreeWindowManager::TakeNewSelection() {
  const uint8_t result = cl::WindowManager::TakeNewSelection();
  rt::Window& w = *st.window;
  if (w.field() == Field::LIST1) {
    st.loc.ROW = w.prop(Field::LIST1, rt::prop::Selected);
    st.queue().get(st.loc.ROW);
    // This replaces whatever the user typed, so the next search looks for the selected row's own
    // text.
    st.loc.FIND = st.row().TEXTO.clipped();
    w.display();
  }
  return result;
}

void TreeWindowManager::ShowOnRequest() {
  // The shared buffer is read under the queue's lock: another thread may be in the
  // middle of a lookup or a registration.
  const int32_t registered = GLO::QVARIA.access()->buffer().THREADNO;
  // A thread number of 0 in the shared buffer makes the request a no-op.
  if (registered == 0) return;
  rt::Window& w = *st.window;
  constexpr int32_t anywhere = rt::dock::Left | rt::dock::Top | rt::dock::Float;
  w.set_prop(0, rt::prop::DockAllowed, anywhere);
  w.set_prop(0, rt::prop::DockCurrent, rt::dock::Float);
  // A hidden panel is docked left before it is unhidden, and floated again below. Each time, the
  // allowed places are set before the current one, so the new place is always among them.
  if (w.prop(0, rt::prop::Hide) == 1) {
    w.set_prop(0, rt::prop::DockAllowed, rt::dock::Left | rt::dock::Float);
    w.set_prop(0, rt::prop::DockCurrent, rt::dock::Left);
    w.set_prop(0, rt::prop::Hide, 0);
  }
  w.set_prop(0, rt::prop::DockAllowed, anywhere);
  w.set_prop(0, rt::prop::DockCurrent, rt::dock::Float);
  w.set_prop(0, prop::ShownOnRequest, 1);
  w.display();
}

void TreeWindowManager::FitTreeToWindow() {
  rt::Window& w = *st.window;
  const rt::Rect at = w.geometry(0);
  // A window smaller than the tree's margins leaves the tree nothing, never less.
  w.set_prop(Field::LIST1, rt::prop::Width, std::max(0, at.width - 9));
  // A window 205 by 362 gives a tree of 196 by 273; one only 60 high gives a height of 0 instead
  // of -29.
  w.set_prop(Field::LIST1, rt::prop::Height, std::max(0, at.height - 89));
  w.display();
}

void TreeWindowManager::SendFrameName() {
  st.loc.PROCNAME = kProcedure;
  // Works on the copy in PROCNAME, so the call below can pass both the changed name and the
  // original.
  UnderscoreColons(st.loc.PROCNAME);
  services::BringFrameForward(st.loc.PROCNAME.clipped(), "Ordav", kProcedure);
}

uint8_t TreeWindowManager::AskToDefineSecurity() {
  const std::string caption =
      rt::upper("Ordav") + " VERSION " + std::string(Kevo::CNFOPCION.get().clipped());
  const int32_t answer = rt::message(
      "Define Seguridad en Ordav| para el Procedimiento :| ? Ordav:TreeApp", caption,
      rt::icon::Information, rt::button::Yes + rt::button::Cancel, rt::button::Cancel, 2);
  // Anything but Yes declines, including the 0 that the runtime's silent display answers when no
  // host has set one.
  if (answer != rt::button::Yes) return cl::Level::Notify;
  Kevo::PROCESO.set(rt::FString<25>(kProcedure));
  if (services::MayRun(menu::kDefineSecurity) == 0) return cl::Level::Notify;
  Kevo55::Kevo045(*st.controls, *st.fields);
  return cl::Level::Benign;
}

uint8_t TreeWindowManager::TakeWindowEvent() {
  rt::Window& w = *st.window;
  switch (w.event_number()) {
    case rt::ev::ShowRequest:
      ShowOnRequest();
      break;
    case rt::ev::Sized:
      FitTreeToWindow();
      break;
    default:
      break;
  }

  // Showing and resizing are done before the base sees the event, alert keys and ShowPanel after
  // it. A declined or refused AltF12 returns Notify in place of the base's result.
  const uint8_t result = cl::WindowManager::TakeWindowEvent();

  switch (w.event_number()) {
    case rt::ev::AlertKey:
      if (w.keycode() == rt::key::AltF11) SendFrameName();
      if (w.keycode() == rt::key::AltF12 && AskToDefineSecurity() == cl::Level::Notify)
        return cl::Level::Notify;
      break;
    case rt::ev::ShowPanel:
      w.set_prop(0, rt::prop::Hide, 0);
      w.display();
      break;
    default:
      break;
  }
  return result;
}

}  // namespace Ordav
