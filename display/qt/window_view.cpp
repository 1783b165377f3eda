#include "display/qt/window_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

#include "display/qt/colours.h"
#include "display/qt/keys.h"
#include "display/qt/text.h"

namespace qtd {

WindowView* view_of(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* v = dynamic_cast<WindowView*>(w)) return v;
  }
  return nullptr;
}

Drawing drawing_from_environment() {
  return qEnvironmentVariable("ORDAV_DRAWING").trimmed().compare("exact", Qt::CaseInsensitive) == 0
             ? Drawing::Exact
             : Drawing::Fitted;
}

WindowView::WindowView(std::shared_ptr<const rt::WindowDescription> description,
                       const rt::WindowSnapshot& first, Artwork& artwork, Sender send,
                       Drawing drawing)
    : description_(std::move(description)),
      artwork_(artwork),
      send_(std::move(send)),
      drawing_(drawing) {
  setObjectName(from_runtime(description_->name));
  font_ = resolve_font(description_->font);
  setFont(font_);
  units_ = DialogUnits(font_);
  // The classic spacing of dialogs, in the window's own units: it follows the font.
  spacing_ = {units_.x_px(3), units_.y_px(2), units_.x_px(3), units_.y_px(2)};
  if (description_->background != -1) {
    fix_colours(this, QPalette::Window, QPalette::WindowText, description_->background);
    setAutoFillBackground(true);
  }
  state_.window = first.window;
  state_.thread = first.thread;
  build();
  resize(sizeHint());
  apply(first);
}

QWidget* WindowView::control(int32_t field) const {
  auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : it->second.adapter->widget();
}

QWidget* WindowView::control(const QString& name) const {
  for (const auto& [field, c] : controls_) {
    if (from_runtime(c.adapter->description().name).compare(name, Qt::CaseInsensitive) == 0)
      return c.adapter->widget();
  }
  return nullptr;
}

const ControlAdapter* WindowView::adapter(int32_t field) const {
  auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : it->second.adapter.get();
}

void WindowView::send(rt::Input input) {
  input.window = id();
  if (send_) send_(input);
}

void WindowView::locate(const QString& where) {
  // Told after the snapshot is drawn, once the focus has followed it: a control
  // that loses the focus takes its own status message away, not this one.
  if (applying_) {
    located_ = where;
    return;
  }
  if (on_located) on_located(where);
}

WindowView::~WindowView() {
  // QWidget deletes the controls' widgets only after this object's own part is gone;
  // an entry that loses the focus on the way (editingFinished) must not call a host
  // that no longer is one. Only the connections the adapters made (with the widget
  // as their context) go: Qt's own, such as the accessibility cache's, stay.
  for (auto& [field, c] : controls_) {
    QWidget* w = c.adapter ? c.adapter->widget() : nullptr;
    if (w) QObject::disconnect(w, nullptr, w, nullptr);
  }
}

void WindowView::build() {
  using Kind = rt::ControlKind;
  for (const rt::ControlDescription& d : description_->controls) {
    Control c;
    c.adapter = make_control(d, *this, this);
    c.container = this;
    // The status message shows while the control has the focus, too.
    if (!d.msg.empty()) c.adapter->widget()->installEventFilter(this);
    controls_[d.field] = std::move(c);
  }

  // Tabs go into their sheets; controls on a tab sit on its page.
  for (auto& [field, c] : controls_) {
    const rt::ControlDescription& d = c.adapter->description();
    if (d.kind != Kind::Tab) continue;
    auto sheet = controls_.find(d.parent);
    if (sheet == controls_.end() || sheet->second.adapter->description().kind != Kind::Sheet)
      continue;
    auto* tabs = static_cast<QTabWidget*>(sheet->second.adapter->widget());
    QWidget* page = c.adapter->widget();
    tabs->addTab(page, from_runtime(d.text));
    c.container = page;
    // The page's place in the window is known once the sheet has laid it out.
    page->installEventFilter(this);
    layout_watch_.push_back(page);
    if (QWidget* stack = page->parentWidget()) {
      stack->installEventFilter(this);
      layout_watch_.push_back(stack);
    }
  }
  for (auto& [field, c] : controls_) {
    const rt::ControlDescription& d = c.adapter->description();
    if (d.parent == 0 || d.kind == Kind::Tab) continue;
    auto p = controls_.find(d.parent);
    if (p == controls_.end()) continue;
    QWidget* container = nullptr;
    const Kind parent_kind = p->second.adapter->description().kind;
    if (parent_kind == Kind::Tab) {
      container = p->second.adapter->widget();
    } else if (parent_kind == Kind::Sheet) {
      auto* tabs = static_cast<QTabWidget*>(p->second.adapter->widget());
      container = tabs->count() > 0 ? tabs->widget(0) : nullptr;
    }
    if (container == nullptr) continue;
    c.adapter->widget()->setParent(container);
    c.container = container;
  }
  for (auto& [field, c] : controls_) c.adapter->settled();
  order_focus();
}

QPoint WindowView::designed_origin(QWidget* container) const {
  if (container == this) return {};
  // A page's controls are placed in the window's units; the page starts at its sheet.
  for (const auto& [field, c] : controls_) {
    if (c.adapter->widget() != container) continue;
    auto sheet = controls_.find(c.adapter->description().parent);
    if (sheet != controls_.end() &&
        sheet->second.adapter->description().kind == rt::ControlKind::Sheet)
      return units_.to_px(sheet->second.adapter->description().at).topLeft();
  }
  return {};
}

std::vector<FitBox> WindowView::boxes_in(QWidget* container, const QPoint& origin) const {
  std::vector<FitBox> boxes;
  for (const auto& [field, c] : controls_) {
    if (c.container != container || c.adapter->description().kind == rt::ControlKind::Tab) continue;
    if (c.adapter->widget()->isHidden()) continue;  // a hidden control leaves no gap
    FitBox b;
    b.field = field;
    b.designed = units_.to_px(c.adapter->description().at).translated(-origin);
    b.least = least_of(c);
    b.across = c.adapter->grows_across();
    b.down = c.adapter->grows_down();
    boxes.push_back(b);
  }
  return boxes;
}

QSize WindowView::sheet_chrome(const Control& sheet) const {
  const auto* tabs = static_cast<const SheetControl*>(sheet.adapter->widget());
  const QSize sample(400, 300);
  const QRect page = tabs->page_rect(sample);
  return {sample.width() - page.width(), sample.height() - page.height()};
}

QSize WindowView::least_of(const Control& c) const {
  if (c.adapter->description().kind != rt::ControlKind::Sheet) return c.adapter->least_size();
  // A sheet needs its pages' content and its own frame and tab bar around them.
  auto* tabs = static_cast<QTabWidget*>(c.adapter->widget());
  QSize content;
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* page = tabs->widget(i);
    content = content.expandedTo(fitted_least(boxes_in(page, designed_origin(page)), spacing_));
  }
  const QSize least = content + sheet_chrome(c);
  return least.expandedTo(QSize(tabs->tabBar()->sizeHint().width(), 0));
}

void WindowView::fit_all() {
  const int designed_width = units_.x_px(description_->at.width);
  const auto at = fit(boxes_in(this, {}), designed_width, size(), spacing_);
  for (const auto& [field, r] : at) {
    const Control& c = controls_.at(field);
    QWidget* w = c.adapter->widget();
    if (w->geometry() != r) w->setGeometry(r);
    if (c.adapter->description().kind != rt::ControlKind::Sheet) continue;
    auto* tabs = static_cast<SheetControl*>(w);
    const QSize page_size = tabs->page_rect(r.size()).size();
    const int sheet_width = units_.x_px(c.adapter->description().at.width);
    for (int i = 0; i < tabs->count(); ++i) {
      QWidget* page = tabs->widget(i);
      const auto inside =
          fit(boxes_in(page, designed_origin(page)), sheet_width, page_size, spacing_);
      for (const auto& [inner, pr] : inside) {
        QWidget* iw = controls_.at(inner).adapter->widget();
        if (iw->geometry() != pr) iw->setGeometry(pr);
      }
    }
  }
}

void WindowView::order_focus() {
  // Tab goes through the controls as they are read: row after row, left to right. The
  // rows are those of the controls shown, as the fitted drawing makes them: a hidden
  // control (another page's, designed at the same place) joins no row.
  std::vector<QWidget*> chain;
  auto designed_boxes = [this](QWidget* container, const QPoint& origin) {
    std::vector<FitBox> boxes;
    for (const auto& [field, c] : controls_) {
      if (c.container != container || c.adapter->description().kind == rt::ControlKind::Tab)
        continue;
      if (c.adapter->widget()->isHidden()) continue;
      FitBox b;
      b.field = field;
      b.designed = units_.to_px(c.adapter->description().at).translated(-origin);
      b.least = c.adapter->widget()->sizeHint();
      boxes.push_back(b);
    }
    return boxes;
  };
  for (int32_t field : reading_order(designed_boxes(this, {}))) {
    const Control& c = controls_.at(field);
    chain.push_back(c.adapter->widget());
    if (c.adapter->description().kind != rt::ControlKind::Sheet) continue;
    auto* tabs = static_cast<QTabWidget*>(c.adapter->widget());
    for (int i = 0; i < tabs->count(); ++i) {
      QWidget* page = tabs->widget(i);
      for (int32_t inner : reading_order(designed_boxes(page, designed_origin(page))))
        chain.push_back(controls_.at(inner).adapter->widget());
    }
  }
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
  tab_chain_ = std::move(chain);
}

// Tab and Shift+Tab follow the reading order of the controls shown. Qt's own chain,
// edited again each time pages show and hide, does not stay in that order when
// controls of several widgets (a table's scroll bars and header) lie between.
bool WindowView::focusNextPrevChild(bool next) {
  const QWidget* now = QApplication::focusWidget();
  auto takes = [](const QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0;
  };
  const auto n = static_cast<std::ptrdiff_t>(tab_chain_.size());
  std::ptrdiff_t at = -1;
  for (std::ptrdiff_t i = 0; i < n && now != nullptr; ++i) {
    QWidget* w = tab_chain_[static_cast<std::size_t>(i)];
    if (w == now || w->isAncestorOf(now)) at = i;
  }
  if (at >= 0) {
    const std::ptrdiff_t step = next ? 1 : -1;
    for (std::ptrdiff_t i = at + step; i >= 0 && i < n; i += step) {
      QWidget* w = tab_chain_[static_cast<std::size_t>(i)];
      if (!takes(w)) continue;
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

QSize WindowView::sizeHint() const {
  const rt::Rect& at = description_->at;
  if (at.width <= 0 || at.height <= 0) return QWidget::sizeHint();
  const QSize designed = units_.size_px(at.width, at.height);
  return drawing_ == Drawing::Fitted ? designed.expandedTo(minimumSizeHint()) : designed;
}

QSize WindowView::minimumSizeHint() const {
  if (drawing_ == Drawing::Exact) return QWidget::minimumSizeHint();
  return fitted_least(boxes_in(const_cast<WindowView*>(this), {}), spacing_);
}

void WindowView::set_drawing(Drawing drawing) {
  if (drawing == drawing_) return;
  drawing_ = drawing;
  updateGeometry();
  place_all();
}

void WindowView::place(const Control& c, const rt::ControlState& state) {
  if (c.adapter->description().kind == rt::ControlKind::Tab) return;  // its sheet places it
  QWidget* w = c.adapter->widget();
  QRect r = units_.to_px(state.at);
  const QSize hint = w->sizeHint();
  if (c.adapter->description().size_to_fit) r.setSize(hint);
  if (r.width() <= 0) r.setWidth(hint.width());
  if (r.height() <= 0) r.setHeight(hint.height());
  if (c.container != this) r.translate(-c.container->mapTo(this, QPoint(0, 0)));
  if (w->geometry() != r) w->setGeometry(r);
}

void WindowView::place_all() {
  if (drawing_ == Drawing::Fitted) {
    fit_all();
    return;
  }
  for (const rt::ControlState& s : state_.controls) {
    auto it = controls_.find(s.field);
    if (it != controls_.end()) place(it->second, s);
  }
}

void WindowView::apply(const rt::WindowSnapshot& snapshot) {
  applying_ = true;
  const int32_t old_focus = state_.focus;
  const bool first = state_.controls.empty();
  state_ = snapshot;
  state_.description = nullptr;
  bool reshaped = first;
  for (const rt::ControlState& s : state_.controls) {
    auto it = controls_.find(s.field);
    if (it == controls_.end()) continue;
    QWidget* w = it->second.adapter->widget();
    const bool was_hidden = w->isHidden();
    it->second.adapter->show(s);
    reshaped = reshaped || was_hidden != w->isHidden();
    if (drawing_ == Drawing::Exact) place(it->second, s);
  }
  if (reshaped) {
    updateGeometry();
    order_focus();
  }
  if (drawing_ == Drawing::Fitted && reshaped) fit_all();
  // The program moved the focus (SELECT): follow it; otherwise the user's stays.
  if (state_.focus != 0 && (state_.focus != old_focus || first)) {
    if (QWidget* w = control(state_.focus); w != nullptr && w->isVisibleTo(this) && w->isEnabled())
      w->setFocus(Qt::OtherFocusReason);
  }
  applying_ = false;
  if (located_) {
    const QString where = *located_;
    located_.reset();
    locate(where);
  }
}

void WindowView::set_frame(QWidget* frame) {
  if (frame_) frame_->removeEventFilter(this);
  frame_ = frame;
  if (frame_ && frame_ != this) frame_->installEventFilter(this);
}

void WindowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_all();
  report_size_soon();
}

bool WindowView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
      if (watched == frame_.data()) {
        report_size_soon();
      } else if (std::find(layout_watch_.begin(), layout_watch_.end(), watched) !=
                 layout_watch_.end()) {
        place_all();  // a tab page or its stack moved: its controls follow
      }
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      // The status message shows while the control has the focus, and goes with it.
      if (auto* w = qobject_cast<QWidget*>(watched); w && !w->statusTip().isEmpty()) {
        QStatusTipEvent tip(event->type() == QEvent::FocusIn ? w->statusTip() : QString());
        QCoreApplication::sendEvent(w, &tip);
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void WindowView::report_size_soon() {
  if (size_report_pending_) return;
  size_report_pending_ = true;
  QTimer::singleShot(0, this, [this] { report_size(); });
}

void WindowView::report_size() {
  size_report_pending_ = false;
  // The window's size is its own area, where its controls are placed: the size the
  // description gives it, without the frame or caption around it.
  if (!isVisible()) return;
  const QSize dlu(units_.x_dlu(width()), units_.y_dlu(height()));
  if (dlu == reported_) return;
  reported_ = dlu;
  rt::Input input = rt::user_input(rt::Input::Kind::Resize, 0);
  input.width = dlu.width();
  input.height = dlu.height();
  send(input);
}

int32_t WindowView::alert_code(int qt_key, Qt::KeyboardModifiers modifiers) const {
  const Qt::KeyboardModifiers mods =
      modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const QKeyCombination pressed(mods, static_cast<Qt::Key>(qt_key));
  for (int32_t code : state_.alert_keys) {
    const auto seq = key_sequence(code);
    if (seq && seq->count() == 1 && (*seq)[0] == pressed) return code;
  }
  return 0;
}

bool WindowView::is_alert_key(int qt_key, Qt::KeyboardModifiers modifiers) const {
  return alert_code(qt_key, modifiers) != 0;
}

bool WindowView::take_alert_key(int qt_key, Qt::KeyboardModifiers modifiers) {
  const int32_t code = alert_code(qt_key, modifiers);
  if (code == 0) return false;
  rt::Input input = rt::user_input(rt::Input::Kind::Key, 0);
  input.value = code;
  send(input);
  return true;
}

}  // namespace qtd
