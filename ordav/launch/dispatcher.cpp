#include <array>
#include <string>

#include "interfaces/panel.h"
#include "modules/procedures.h"
#include "ordav/launch/launch.h"
#include "ordav/services/security.h"
#include "runtime/fixed_text.h"
#include "runtime/window.h"

namespace Ordav {

namespace {

constexpr std::array<const rt::Procedure*, 9> kAnalysisProcedures{
    &procs::PelunBrwANSF, &procs::PelunWinAnalisis, &procs::PelunSlcANS,
    &procs::PelunSlcANSF, &procs::PelunBrwANS,      &procs::PelunBrwLMT,
    &procs::FeshSlcEMP,   &procs::BraskBrwOFI,      &procs::BraskBrwOFN,
};

constexpr const char* kCaller = "Ordav:TreeApp";
constexpr const char* kFrame = "Zefra:Frame";

}  // namespace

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
  const std::string_view module = st.row().MODULO.view();
  if (rt::same_text_nocase(module, "Analisis")) {
    LaunchAnalysis(st);
  } else if (rt::same_text_nocase(module, "Ayuda")) {
    LaunchHelp(st);
  } else {
    LaunchAdmin(st);
  }
  HideAndNotify(st);
}

void LaunchAnalysis(TreeAppState& st) {
  GLO::MODULO.set(rt::CString<9>("TUV"));
  const std::string_view key = st.row().PROCEDIMIENTO.view();
  bool matched = false;
  for (const rt::Procedure* p : kAnalysisProcedures) {
    if (rt::same_text_nocase(key, p->name)) {
      st.loc.THREAD = rt::start(*p, kStartStack);
      matched = true;
      break;
    }
  }
  if (!matched && rt::same_text_nocase(key, kFrame)) {
    st.loc.PROCNAME = kFrame;
    UnderscoreColons(st.loc.PROCNAME);
    services::BringFrameForward(st.loc.PROCNAME.clipped(), "QOR", kFrame);
  }
  // The dispatcher runs this step again when the branch returns: a start with the
  // hide option notifies thread 1 twice, which its listeners have come to expect.
  HideAndNotify(st);
}

void LaunchHelp(TreeAppState& st) {
  const std::string_view key = st.row().PROCEDIMIENTO.view();
  if (rt::same_text_nocase(key, procs::HilnBrwTHY.name)) {
    st.loc.THREAD = rt::start(procs::HilnBrwTHY, kStartStack, std::string(kCaller));
  } else if (rt::same_text_nocase(key, procs::HilnTreeAyuda.name)) {
    st.loc.THREAD = rt::start(procs::HilnTreeAyuda, kStartStack, std::string(kCaller));
  } else if (rt::same_text_nocase(key, "Hiln:GenAyuda")) {
    Hiln::GenAyuda(kCaller, "Sistema de Corvena", st.queue());
  }
}

}  // namespace Ordav
