#include <array>
#include <string>
#include <utility>

#include "interfaces/panel.h"
#include "menu/catalogue.h"
#include "modules/procedures.h"
#include "ordav/launch/launch.h"
#include "ordav/services/security.h"
#include "runtime/fixed_text.h"
#include "runtime/thread.h"
#include "runtime/window.h"

namespace Ordav {

namespace {

constexpr const char* kCaller = menu::procedure::OrdavTreeApp;

// The branch whose rows carry the accepted row's MODULO; rows of no branch's module
// are the branch that takes the rest.
const menu::Branch& BranchOf(std::string_view module) {
  const menu::Branch* rest = &menu::kAdministration;
  for (const menu::Branch* b : menu::kBranches) {
    if (rt::same_text_nocase(module, b->module)) return *b;
    if (b->takes_the_rest) rest = b;
  }
  return *rest;
}

// The row of `branch` with the accepted row's key that launches something, if any.
const menu::Row* LaunchedRow(const menu::Branch& branch, std::string_view key) {
  for (const menu::Row& r : branch.rows) {
    if (r.launch != menu::Launch::Nothing && rt::same_text_nocase(key, r.key)) return &r;
  }
  return nullptr;
}

int32_t Start(std::string_view procedure) {
  const rt::Procedure* p = procs::Named(procedure);
  return p ? StartGivingWay(*p) : 0;
}

int32_t StartWithCaller(std::string_view procedure) {
  const rt::Procedure* p = procs::Named(procedure);
  return p ? StartGivingWay(*p, std::string(kCaller)) : 0;
}

void BringFrameForward(TreeAppState& st, std::string_view frame) {
  st.loc.PROCNAME = frame;
  UnderscoreColons(st.loc.PROCNAME);
  services::BringFrameForward(st.loc.PROCNAME.clipped(), menu::kFrameModule, frame);
}

// The rows of one branch: the table says what accepting each does.
void LaunchIn(TreeAppState& st, const menu::Branch& branch) {
  if (!branch.module_code.empty()) GLO::MODULO.set(rt::CString<9>(branch.module_code));
  if (const menu::Row* row = LaunchedRow(branch, st.row().PROCEDIMIENTO.view())) {
    switch (row->launch) {
      case menu::Launch::Nothing:
        break;
      case menu::Launch::Start:
        st.loc.THREAD = Start(row->key);
        break;
      case menu::Launch::StartWithCaller:
        st.loc.THREAD = StartWithCaller(row->key);
        break;
      case menu::Launch::StartOnce:
        StartOnce(st, row->key);
        break;
      case menu::Launch::CallHelpGenerator:
        Hiln::GenAyuda(kCaller, menu::kTitle, st.queue());
        break;
      case menu::Launch::BringFrameForward:
        BringFrameForward(st, row->key);
        break;
    }
  }
  // The dispatcher runs this step again when such a branch returns: a start with the
  // hide option notifies thread 1 twice, which its listeners have come to expect.
  if (branch.notifies_itself) HideAndNotify(st);
}

}  // namespace

int32_t StartGivingWay(const rt::Procedure& procedure, std::optional<std::string> parameter) {
  const int32_t started = rt::start(procedure, kStartStack, std::move(parameter));
  if (started != 0) rt::give_way();
  return started;
}

void UnderscoreColons(rt::FString<255>& text) {
  const std::size_t n = text.clipped().size();
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == ':') text[i] = '_';
  }
}

void HideAndTellThread1(TreeAppState& st) {
  st.window->set_prop(0, rt::prop::Hide, 1);
  st.window->display();
  rt::notify(notice::Hidden, rt::kMainThread, st.loc.THREAD);
}

void HideAndNotify(TreeAppState& st) {
  if (st.loc.THREAD != 0 && st.loc.HIDETREE.view() == "1") HideAndTellThread1(st);
}

void LaunchSelected(TreeAppState& st) {
  st.loc.THREAD = 0;
  LaunchIn(st, BranchOf(st.row().MODULO.view()));
  HideAndNotify(st);
}

void LaunchAnalysis(TreeAppState& st) { LaunchIn(st, menu::kAnalysis); }
void LaunchHelp(TreeAppState& st) { LaunchIn(st, menu::kHelp); }
void LaunchAdmin(TreeAppState& st) { LaunchIn(st, menu::kAdministration); }

}  // namespace Ordav
