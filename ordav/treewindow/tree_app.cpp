// TreeApp: the navigation panel, run on the calling thread until its window closes.
#include <cstdio>
#include <memory>

#include "classlib/toolbar_class.h"
#include "modules/rundel/rundel.h"
#include "ordav/module/module.h"
#include "ordav/state/tree_app_state.h"
#include "ordav/treewindow/tree_window_manager.h"
#include "ordav/treewindow/window_description.h"
#include "runtime/trace.h"
#include "runtime/window.h"

namespace Ordav {

namespace {

// The texts are clipped into strings of the row's own, so the result stays good after the queue's
// buffer moves to another record.
rt::ListRow TreeRow(const QPRC& r) {
  return {.text = std::string(r.TEXTO.clipped()),
          .normal_fg = r.NORMALFG,
          .normal_bg = r.NORMALBG,
          .selected_fg = r.SELECTEDFG,
          .selected_bg = r.SELECTEDBG,
          .icon = r.ICONO,
          .level = r.LEVEL,
          .key = std::string(r.PROCEDIMIENTO.clipped())};
}

// The drop-down list shows the text alone, flat.
rt::ListRow FlatRow(const QPRC& r) {
  rt::ListRow row;
  row.text = std::string(r.TEXTO.clipped());
  return row;
}

// Zero-filled to at least four digits: prop::AfterAccept comes out as "0x7C86". The longest
// result, "0x" with eight digits and the NUL, takes 11 of the 16 bytes.
std::string Hex(int32_t property) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(property));
  return buf;
}

// The window's state as a "dump" reports it.
void Describe(TreeAppState& st, rt::trace::Record& out) {
  rt::Window& w = *st.window;
  out["title"] = w.title();
  out["hidden"] = w.hidden();
  out["docking"] = {{"allowed", w.prop(0, rt::prop::DockAllowed)},
                    {"current", w.prop(0, rt::prop::DockCurrent)}};
  // Packed record fields are copied out before they meet a reference.
  auto rows = rt::trace::Record::array();
  for (const QPRC& r : st.queue().rows()) {
    rows.push_back({{"TEXTO", r.TEXTO.clipped()},
                    {"NORMALFG", int32_t{r.NORMALFG}},
                    {"NORMALBG", int32_t{r.NORMALBG}},
                    {"SELECTEDFG", int32_t{r.SELECTEDFG}},
                    {"SELECTEDBG", int32_t{r.SELECTEDBG}},
                    {"ICONO", int32_t{r.ICONO}},
                    {"LEVEL", int32_t{r.LEVEL}},
                    {"BOTON", uint8_t{r.BOTON}},
                    {"ORDEN", r.ORDEN.clipped()},
                    {"PROCEDIMIENTO", r.PROCEDIMIENTO.clipped()},
                    {"PROCESO", r.PROCESO.clipped()},
                    {"MODULO", r.MODULO.clipped()}});
  }
  out["rows"] = std::move(rows);
  auto shown = rt::trace::Record::array();
  // shown_rows gives row numbers in the queue, so a text found under "rows" but missing here
  // belongs to a row the tree does not show at the moment.
  for (int32_t i : w.shown_rows(Field::LIST1)) shown.push_back(st.queue().row(i).TEXTO.clipped());
  out["shown"] = std::move(shown);
  out["selected"] = {{"?LIST1", w.choice(Field::LIST1)}, {"?LIST2", w.choice(Field::LIST2)}};
  const LocalValues& loc = st.loc;
  out["LOC"] = {{"FIND", loc.FIND.clipped()},
                {"EXACT", loc.EXACT},
                {"ROW", loc.ROW},
                {"CHOICE", loc.CHOICE},
                {"THREAD", loc.THREAD},
                {"NOTFOUND", loc.NOTFOUND},
                {"HIDETREE", loc.HIDETREE.clipped()},
                {"PROCNAME", loc.PROCNAME.clipped()},
                {"RIGHTS", loc.RIGHTS},
                {"CONTROLSEC", loc.CONTROLSEC.clipped()}};
  out["controls"] = w.describe_controls();
  auto controls = rt::trace::Record::array();
  for (const auto& c : st.controls->rows()) controls.push_back(c.NOMBRECONTROL.clipped());
  out["controllist"] = std::move(controls);
  out["properties"] = {{Hex(prop::AfterAccept), w.prop(0, prop::AfterAccept)},
                       {Hex(prop::TreeListSetting), w.prop(Field::LIST1, prop::TreeListSetting)},
                       {Hex(prop::ShownOnRequest), w.prop(0, prop::ShownOnRequest)}};
  auto qvaria = rt::trace::Record::array();
  {
    // The inner braces end the access to the shared queue once its rows are copied, before the
    // other shared values are read.
    auto q = GLO::QVARIA.access();
    for (const auto& e : q->rows()) {
      qvaria.push_back({{"KEYTEXT", e.KEYTEXT.view()},
                        {"PROCTEXT", e.PROCTEXT.view()},
                        {"THREADNO", int32_t{e.THREADNO}},
                        {"MARK", double{e.MARK}}});
    }
  }
  out["GLO"] = {{"MODULO", GLO::MODULO.get().view()}, {"QVARIA", std::move(qvaria)}};
  out["Kevo"] = {{"PROCESO", Kevo::PROCESO.get().clipped()}};
}

}  // namespace

void RunTreeApp() {
  uint8_t& response = Rundel::GLOBALRESPONSE;

  // The bindings, the inspector and the manager all refer into this local object, so it has to
  // outlive the window and the manager.
  TreeAppState st;
  st.window = std::make_unique<rt::Window>(TreeWindowDescription());
  rt::Window& w = *st.window;
  auto write_level = [](QPRC& r, int32_t level) { r.LEVEL = level; };
  w.bind_list(Field::LIST1,
              std::make_shared<rt::QueueListSource<QPRC>>(st.queue(), TreeRow, write_level));
  // Both lists are built over the one queue, so a row number means the same record in either;
  // DropDownAccepted counts on that when it carries LIST2's choice over to LIST1. Only the tree's
  // source is given write_level, the way to change LEVEL.
  w.bind_list(Field::LIST2, std::make_shared<rt::QueueListSource<QPRC>>(st.queue(), FlatRow));
  // The runtime writes the user's input into bound variables before the manager sees the event, so
  // SearchTree finds EXACT and FIND already up to date.
  w.bind_flag(Field::LOC_EXACT, st.loc.EXACT);
  w.bind(Field::LOC_FIND, st.loc.FIND);
  w.set_inspector([&st](rt::trace::Record& out) { Describe(st, out); });

  auto toolbar = std::make_unique<cl::ToolbarClass>();
  auto manager = std::make_unique<TreeWindowManager>(st, *toolbar);
  // The qualified name picks the base's Run without arguments, not the override that takes a
  // procedure number. Init zeroes GLOBALRESPONSE on the way; what Run returns is stored over that,
  // through the reference, for the caller to read.
  response = manager->cl::WindowManager::Run();

  // Users go before what they use: the manager holds references to the toolbar and the state, and
  // the window's list sources were built over the tree queue, so the queue goes last.
  manager.reset();
  toolbar.reset();
  st.window.reset();
  st.fields.reset();
  st.controls.reset();
  st.tree.reset();
}

}  // namespace Ordav

extern "C" void TreeApp() { Ordav::RunTreeApp(); }
