#include "modules/procedures.h"
#include "ordav/launch/launch.h"
#include "runtime/event.h"
#include "runtime/fixed_text.h"

namespace Ordav {

namespace {

std::string_view KeyText(const GLO::QVARIA_REC& r) { return r.KEYTEXT.view(); }
int32_t ThreadOf(const GLO::QVARIA_REC& r) { return r.THREADNO; }

}  // namespace

void FindRegistered(TreeAppState& st, rt::Queue<GLO::QVARIA_REC>& q) {
  st.loc.NOTFOUND = 0;
  q.sort(KeyText);
  q.buffer().KEYTEXT = st.row().TEXTO.clipped();
  if (!q.get_by_key(KeyText)) st.loc.NOTFOUND = 1;
}

void RegisterStarted(TreeAppState& st, rt::Queue<GLO::QVARIA_REC>& q) {
  GLO::QVARIA_REC& rec = q.buffer();
  rec.KEYTEXT = st.row().TEXTO.clipped();
  rec.PROCTEXT = st.row().PROCEDIMIENTO.clipped().substr(0, 60);
  rec.MARK = 1;
  rec.THREADNO = st.loc.THREAD;
  q.add_in_order(ThreadOf);
}

void PostShowRequest(rt::Queue<GLO::QVARIA_REC>& q) {
  rt::post(rt::ev::ShowRequest, 0, q.buffer().THREADNO);
}

void StartOnce(TreeAppState& st, std::string_view procedure) {
  const rt::Procedure* started = procs::Named(procedure);
  if (!started) return;
  // One lock over the lookup, the start and the registration: two tree windows that
  // choose the row at the same moment must not both find it unregistered.
  auto q = GLO::QVARIA.access();
  FindRegistered(st, *q);
  if (st.loc.NOTFOUND == 1) {
    st.loc.THREAD = rt::start(*started, kStartStack);
    // A start that failed registers nothing: an entry for thread 0 would keep the
    // administration tree from ever being opened again in this process.
    if (st.loc.THREAD != 0) RegisterStarted(st, *q);
  } else {
    PostShowRequest(*q);
  }
}

}  // namespace Ordav
