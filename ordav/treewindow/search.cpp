// Finding a menu option by its text.
//
// The search starts after the row chosen in the tree and walks every row, shown or
// inside a closed node. A hit is selected and brought to the top of the list; the
// new-selection event it posts makes the find box take the row's whole text, so the
// next search for it goes on after that row. When nothing is left the user may go
// on from the beginning.
//
// Texts are compared with case and accents folded (cl::SearchFold), so "análisis"
// typed into the find box finds "Analisis": for the catalogue's own unaccented texts
// this is the same as comparing them upper-cased.
#include <string>

#include "classlib/search_fold.h"
#include "ordav/treewindow/tree_window_manager.h"
#include "runtime/message.h"
#include "runtime/window.h"

namespace Ordav {

void SearchTree(TreeAppState& st) {
  rt::Window& w = *st.window;
  int32_t hit = 0;
  int32_t first = w.choice(Field::LIST1) + 1;
  if (st.search_from_top) {
    first = 1;
    st.search_from_top = false;
  }
  const std::string wanted = cl::SearchFold(st.loc.FIND.clipped());
  const int32_t n = st.queue().records();
  for (int32_t i = first; i <= n; ++i) {
    st.queue().get(i);
    const std::string text = cl::SearchFold(st.row().TEXTO.clipped());
    if (st.loc.EXACT != 0) {
      hit = wanted == text ? 1 : 0;
    } else {
      hit = rt::instring(wanted, text, 1, 1);
    }
    if (hit != 0) {
      // One row high, the list shows the selected row first; grown back, it keeps it there.
      w.set_prop(Field::LIST1, rt::prop::Height, 1);
      w.select(Field::LIST1, i);
      w.set_prop(Field::LIST1, rt::prop::Height,
                 w.prop(0, rt::prop::Height) - w.prop(Field::LIST1, rt::prop::Ypos) - 1);
      w.display();
      w.post(rt::ev::NewSelection, Field::LIST1);
      return;
    }
  }
  const std::string text = "'" + std::string(st.loc.FIND.clipped()) +
                           "' not found.\r\n\r\nContinue search from beginning?";
  const int32_t answer =
      rt::message(text, "Search results", rt::icon::Exclamation, rt::button::Yes + rt::button::No);
  if (answer == rt::button::Yes) {
    w.select(Field::LIST1, 1);
    w.display();
    st.search_from_top = true;
    w.post(rt::ev::Accepted, Field::LOC_FIND);
  }
}

}  // namespace Ordav
