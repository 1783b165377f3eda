/*
 * Keeps a dock widget where the runtime's snapshots put it. follow() compares each snapshot with
 * the last one it applied and, on a change or a reappearance, sets the allowed areas, then the
 * features, then floats or docks the panel. Between such calls the user's own dragging stands,
 * because it is never written back to current_.
 */
#include "display/qt/dock_panel.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace qtd {

namespace {
constexpr int32_t kLeft = rt::dock::Left, kTop = rt::dock::Top, kRight = rt::dock::Right,
                  kBottom = rt::dock::Bottom, kFloating = rt::dock::Float;
}

// Bits add up: 9 (1 + 8) gives left and bottom. Floating adds no area; follow() turns it into a
// feature instead.
Qt::DockWidgetAreas dock_areas(int32_t positions) {
  Qt::DockWidgetAreas areas;
  if (positions & kLeft) areas |= Qt::LeftDockWidgetArea;
  if (positions & kTop) areas |= Qt::TopDockWidgetArea;
  if (positions & kRight) areas |= Qt::RightDockWidgetArea;
  if (positions & kBottom) areas |= Qt::BottomDockWidgetArea;
  return areas;
}

Qt::DockWidgetArea dock_area(int32_t position) {
  switch (position) {
    case kTop:
      return Qt::TopDockWidgetArea;
    case kRight:
      return Qt::RightDockWidgetArea;
    case kBottom:
      return Qt::BottomDockWidgetArea;
    default:
      return Qt::LeftDockWidgetArea;
  }
}

PanelDock::PanelDock(QMainWindow* main) : QDockWidget(main), main_(main) {
  setFeatures(QDockWidget::DockWidgetMovable);
}

bool PanelDock::event(QEvent* e) {
  if (e->type() == QEvent::StatusTip && isFloating() && parentWidget() != nullptr) {
    QCoreApplication::sendEvent(parentWidget(), e);
    return true;
  }
  return QDockWidget::event(e);
}

void PanelDock::closeEvent(QCloseEvent* e) { e->ignore(); }

void PanelDock::follow(const rt::WindowSnapshot& s, bool reappears) {
  if (s.dock_allowed == allowed_ && s.dock_current == current_ && !reappears) return;
  // -1 lasts until the first call gets here: the panel is in no area yet and must be added
  // whatever area Qt reports.
  const bool first = allowed_ == -1;
  allowed_ = s.dock_allowed;
  current_ = s.dock_current;
  const bool floating = s.dock_current == kFloating;
  setAllowedAreas(dock_areas(s.dock_allowed));
  QDockWidget::DockWidgetFeatures features = QDockWidget::DockWidgetMovable;
  if ((s.dock_allowed & kFloating) != 0 || floating) features |= QDockWidget::DockWidgetFloatable;
  setFeatures(features);
  if (floating) {
    // A panel that already floats keeps the place and size the user gave it.
    if (!isFloating()) {
      const QPoint at = main_->geometry().topLeft() + QPoint(40, 60);
      setFloating(true);
      resize(sizeHint());
      move(at);
    }
  } else if (s.dock_current != 0) {
    const Qt::DockWidgetArea area = dock_area(s.dock_current);
    if (isFloating()) setFloating(false);
    if (first || main_->dockWidgetArea(this) != area) main_->addDockWidget(area, this);
  }
}

}  // namespace qtd
