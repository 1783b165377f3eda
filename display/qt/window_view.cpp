#include "display/qt/window_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

#include "display/qt/keys.h"
#include "display/qt/list_format.h"
#include "display/qt/text.h"
#include "display/qt/tree_list.h"

namespace qtd {

namespace {

QColor runtime_colour(int32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

void set_colour(QWidget* w, QPalette::ColorRole role, int32_t bgr) {
  if (bgr == -1) return;
  QPalette p = w->palette();
  p.setColor(role, runtime_colour(bgr));
  w->setPalette(p);
}

}  // namespace

rt::Input make_input(rt::Input::Kind kind, int32_t field, int32_t row) {
  rt::Input input;
  input.kind = kind;
  input.field = field;
  input.row = row;
  return input;
}

WindowView* view_of(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* v = dynamic_cast<WindowView*>(w)) return v;
  }
  return nullptr;
}

WindowView::WindowView(std::shared_ptr<const rt::WindowDescription> description,
                       const rt::WindowSnapshot& first, Artwork& artwork, Sender send)
    : description_(std::move(description)), artwork_(artwork), send_(std::move(send)) {
  setObjectName(from_runtime(description_->name));
  font_ = resolve_font(description_->font);
  setFont(font_);
  units_ = DialogUnits(font_);
  if (description_->background != -1) {
    set_colour(this, QPalette::Window, description_->background);
    setAutoFillBackground(true);
  }
  state_.window = first.window;
  state_.thread = first.thread;
  build();
  resize(sizeHint());
  apply(first);
}

QSize WindowView::sizeHint() const {
  const rt::Rect& at = description_->at;
  if (at.width <= 0 || at.height <= 0) return QWidget::sizeHint();
  return units_.size_px(at.width, at.height);
}

QWidget* WindowView::control(int32_t field) const {
  auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : it->second.widget;
}

QWidget* WindowView::control(const QString& name) const {
  for (const auto& [field, c] : controls_) {
    if (from_runtime(c.description->name).compare(name, Qt::CaseInsensitive) == 0) return c.widget;
  }
  return nullptr;
}

void WindowView::send(rt::Input input) {
  input.window = id();
  if (send_) send_(input);
}

void WindowView::build() {
  using Kind = rt::ControlKind;
  using Input = rt::Input;
  for (const rt::ControlDescription& d : description_->controls) {
    Control c;
    c.description = &d;
    c.container = this;
    const int32_t field = d.field;
    switch (d.kind) {
      case Kind::Button: {
        auto* b = new QPushButton(from_runtime(d.text), this);
        b->setAutoDefault(false);
        if (!d.icon.empty()) {
          const QIcon icon = artwork_.icon(d.icon);
          if (!icon.isNull()) b->setIcon(icon);
        }
        connect(b, &QPushButton::clicked, this, [this, field] {
          if (!applying_) send(make_input(Input::Kind::Pressed, field));
        });
        c.widget = b;
        break;
      }
      case Kind::List: {
        auto* l = new ListControl(this);
        const auto columns = parse_list_format(d.format);
        QString tip = from_runtime(d.tip);
        for (const ListColumn& col : columns) {
          c.tree = c.tree || col.tree;
          if (tip.isEmpty()) tip = from_runtime(col.tip);
        }
        if (!columns.empty()) c.text_limit = picture_width(columns.front().picture);
        l->set_tip(tip);
        l->on_select = [this, field](int32_t row) {
          send(make_input(Input::Kind::Select, field, row));
        };
        l->on_activate = [this, field](int32_t row) {
          send(make_input(Input::Kind::Activate, field, row));
        };
        l->on_node = [this, field](int32_t row, bool open) {
          send(make_input(open ? Input::Kind::NodeOpen : Input::Kind::NodeClose, field, row));
        };
        if (!d.cursor.empty()) {
          if (auto cursor = artwork_.cursor(d.cursor)) l->viewport()->setCursor(*cursor);
        }
        set_colour(l, QPalette::Base, d.background);
        c.widget = l;
        break;
      }
      case Kind::Sheet:
        c.widget = new QTabWidget(this);
        break;
      case Kind::Tab:
        c.widget = new QWidget(this);
        break;
      case Kind::DropList: {
        auto* box = new QComboBox(this);
        box->setMaxVisibleItems(d.drop > 0 ? d.drop : 10);
        // A list-style drop-down, so the number of rows shown holds in every style.
        box->setStyleSheet("QComboBox { combobox-popup: 0; }");
        const auto columns = parse_list_format(d.format);
        if (!columns.empty()) c.text_limit = picture_width(columns.front().picture);
        connect(box, &QComboBox::activated, this, [this, field](int index) {
          if (!applying_ && index >= 0) send(make_input(Input::Kind::Choose, field, index + 1));
        });
        set_colour(box, QPalette::Base, d.background);
        c.widget = box;
        break;
      }
      case Kind::Check: {
        auto* check = new QCheckBox(from_runtime(d.text), this);
        connect(check, &QCheckBox::clicked, this, [this, field](bool on) {
          if (!applying_) {
            Input ticked = make_input(Input::Kind::Check, field);
            ticked.value = on ? 1 : 0;
            send(ticked);
          }
        });
        c.widget = check;
        break;
      }
      case Kind::Entry: {
        auto* entry = new QLineEdit(this);
        const int width = picture_width(d.picture);
        entry->setMaxLength(width > 0 ? width : 32767);
        // The typed text goes to the runtime when it is confirmed or left, so a
        // redisplay while the user types does not take the typing back.
        connect(entry, &QLineEdit::returnPressed, this, [this, entry, field] {
          Input text = make_input(Input::Kind::Text, field);
          text.text = to_runtime(entry->text());
          send(text);
          entry->setModified(false);
          send(make_input(Input::Kind::Pressed, field));
        });
        connect(entry, &QLineEdit::editingFinished, this, [this, entry, field] {
          if (!entry->isModified()) return;
          Input text = make_input(Input::Kind::Text, field);
          text.text = to_runtime(entry->text());
          send(text);
          entry->setModified(false);
        });
        set_colour(entry, QPalette::Base, d.background);
        c.widget = entry;
        break;
      }
      case Kind::Prompt:
        c.widget = new QLabel(from_runtime(d.text), this);
        break;
    }
    c.widget->setObjectName(from_runtime(d.name));
    if (d.font) c.widget->setFont(resolve_font(*d.font));
    if (d.kind != Kind::List && !d.tip.empty()) c.widget->setToolTip(from_runtime(d.tip));
    if (!d.msg.empty()) {
      c.widget->setStatusTip(from_runtime(d.msg));
      c.widget->installEventFilter(this);  // the message shows while it has the focus, too
    }
    controls_[field] = c;
  }

  // Tabs go into their sheets; controls on a tab sit on its page.
  for (auto& [field, c] : controls_) {
    if (c.description->kind != Kind::Tab) continue;
    auto sheet = controls_.find(c.description->parent);
    if (sheet == controls_.end() || sheet->second.description->kind != Kind::Sheet) continue;
    auto* tabs = static_cast<QTabWidget*>(sheet->second.widget);
    tabs->addTab(c.widget, from_runtime(c.description->text));
    c.container = c.widget;
    // The page's place in the window is known once the sheet has laid it out.
    c.widget->installEventFilter(this);
    layout_watch_.push_back(c.widget);
    if (QWidget* stack = c.widget->parentWidget()) {
      stack->installEventFilter(this);
      layout_watch_.push_back(stack);
    }
  }
  for (auto& [field, c] : controls_) {
    const int32_t parent = c.description->parent;
    if (parent == 0 || c.description->kind == Kind::Tab) continue;
    auto p = controls_.find(parent);
    if (p == controls_.end()) continue;
    QWidget* container = nullptr;
    if (p->second.description->kind == Kind::Tab) {
      container = p->second.widget;
    } else if (p->second.description->kind == Kind::Sheet) {
      auto* tabs = static_cast<QTabWidget*>(p->second.widget);
      container = tabs->count() > 0 ? tabs->widget(0) : nullptr;
    }
    if (container == nullptr) continue;
    c.widget->setParent(container);
    c.container = container;
  }
}

void WindowView::place(const Control& c, const rt::ControlState& state) {
  if (c.description->kind == rt::ControlKind::Tab) return;  // its sheet places it
  QRect r = units_.to_px(state.at);
  const QSize hint = c.widget->sizeHint();
  if (c.description->size_to_fit) r.setSize(hint);
  if (r.width() <= 0) r.setWidth(hint.width());
  if (r.height() <= 0) r.setHeight(hint.height());
  if (c.container != this) r.translate(-c.container->mapTo(this, QPoint(0, 0)));
  if (c.widget->geometry() != r) c.widget->setGeometry(r);
}

void WindowView::place_all() {
  for (const rt::ControlState& s : state_.controls) {
    auto it = controls_.find(s.field);
    if (it != controls_.end()) place(it->second, s);
  }
}

void WindowView::show_control(Control& c, const rt::ControlState& s) {
  using Kind = rt::ControlKind;
  QWidget* w = c.widget;
  if (c.description->kind == Kind::Tab) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget()
                                                                 : nullptr)) {
      const int index = tabs->indexOf(w);
      if (index >= 0) {
        tabs->setTabVisible(index, !s.hidden);
        tabs->setTabEnabled(index, !s.disabled);
      }
    }
  } else {
    if (w->isHidden() != s.hidden) w->setVisible(!s.hidden);
    if (w->isEnabled() == s.disabled) w->setEnabled(!s.disabled);
  }
  switch (c.description->kind) {
    case Kind::Button: {
      auto* b = static_cast<QPushButton*>(w);
      const QString text = from_runtime(s.text);
      if (b->text() != text) b->setText(text);
      break;
    }
    case Kind::Check:
      static_cast<QCheckBox*>(w)->setChecked(s.value != 0);
      break;
    case Kind::Entry: {
      auto* e = static_cast<QLineEdit*>(w);
      const QString text = from_runtime(s.text);
      if (!e->isModified() && e->text() != text) e->setText(text);
      break;
    }
    case Kind::List:
      static_cast<ListControl*>(w)->show_state(s, c.tree, c.text_limit);
      break;
    case Kind::DropList: {
      auto* box = static_cast<QComboBox*>(w);
      QStringList texts;
      for (const rt::ListRow& r : s.rows) {
        QString t = from_runtime(r.text);
        if (c.text_limit > 0) t.truncate(c.text_limit);
        texts.push_back(t);
      }
      bool same = box->count() == texts.size();
      for (int i = 0; same && i < texts.size(); ++i) same = box->itemText(i) == texts[i];
      if (!same) {
        box->clear();
        box->addItems(texts);
      }
      const int index = s.selected >= 1 && s.selected <= box->count() ? s.selected - 1 : -1;
      if (box->currentIndex() != index) box->setCurrentIndex(index);
      break;
    }
    case Kind::Prompt: {
      auto* label = static_cast<QLabel*>(w);
      if (!s.text.empty()) label->setText(from_runtime(s.text));
      break;
    }
    case Kind::Sheet:
    case Kind::Tab:
      break;
  }
}

void WindowView::apply(const rt::WindowSnapshot& snapshot) {
  applying_ = true;
  const int32_t old_focus = state_.focus;
  const bool first = state_.controls.empty();
  state_ = snapshot;
  state_.description = nullptr;
  for (const rt::ControlState& s : state_.controls) {
    auto it = controls_.find(s.field);
    if (it == controls_.end()) continue;
    show_control(it->second, s);
    place(it->second, s);
  }
  // The program moved the focus (SELECT): follow it; otherwise the user's stays.
  if (state_.focus != 0 && (state_.focus != old_focus || first)) {
    if (QWidget* w = control(state_.focus); w != nullptr && w->isVisibleTo(this) && w->isEnabled())
      w->setFocus(Qt::OtherFocusReason);
  }
  applying_ = false;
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
  rt::Input input = make_input(rt::Input::Kind::Resize, 0);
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
  rt::Input input = make_input(rt::Input::Kind::Key, 0);
  input.value = code;
  send(input);
  return true;
}

}  // namespace qtd
