#include "display/qt/key_filters.h"

#include <QEvent>
#include <QKeyEvent>

#include "display/qt/window_view.h"

namespace qtd {

bool AlertKeys::eventFilter(QObject* o, QEvent* e) {
  // Only a widget's events are looked at: the rest are none of a window's keys, and
  // some were made on other threads and handed over inside the toolkit.
  auto* w = qobject_cast<QWidget*>(o);
  if (w == nullptr) return false;
  const auto type = e->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  WindowView* view = view_of(w);
  if (view == nullptr) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (type == QEvent::ShortcutOverride) {
    if (!view->is_alert_key(k->key(), k->modifiers())) return false;
    e->accept();  // no shortcut takes it: it comes as a key press
    return true;
  }
  return view->take_alert_key(k->key(), k->modifiers());
}

CloseToInput::CloseToInput(WindowView* view) : QObject(view), view_(view) {}

bool CloseToInput::eventFilter(QObject*, QEvent* e) {
  if (e->type() != QEvent::Close) return false;
  e->ignore();
  view_->send(rt::user_input(rt::Input::Kind::Close, 0));
  return true;
}

}  // namespace qtd
