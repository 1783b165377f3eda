#include "display/qt/qt_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QStatusTipEvent>
#include <algorithm>
#include <future>

#include "display/qt/message_box.h"
#include "display/qt/text.h"
#include "runtime/thread.h"

namespace qtd {

namespace {

// The dock panel around a docking window. The panel has no close box: it is put
// away by the window's own controls, and a floating panel passes its status
// messages on to the main window's status bar.
class PanelDock final : public QDockWidget {
 public:
  explicit PanelDock(QWidget* parent) : QDockWidget(parent) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::StatusTip && isFloating() && parentWidget() != nullptr) {
      QCoreApplication::sendEvent(parentWidget(), e);
      return true;
    }
    return QDockWidget::event(e);
  }
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

// A window's close box asks the window's thread to close it; the frame goes away
// when the runtime says the window has closed.
class CloseToInput final : public QObject {
 public:
  explicit CloseToInput(WindowView* view) : QObject(view), view_(view) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Close) return false;
    e->ignore();
    view_->send(make_input(rt::Input::Kind::Close, 0));
    return true;
  }

 private:
  WindowView* view_;
};

// Keys a window registered reach it as alert keys, ahead of their normal effect
// (a mnemonic, a shortcut, the focused control's own use of the key).
class AlertKeys final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    const auto type = e->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr) return false;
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
};

Qt::DockWidgetAreas areas_of(int32_t positions) {
  Qt::DockWidgetAreas areas;
  if (positions & 1) areas |= Qt::LeftDockWidgetArea;
  if (positions & 2) areas |= Qt::TopDockWidgetArea;
  if (positions & 4) areas |= Qt::RightDockWidgetArea;
  if (positions & 8) areas |= Qt::BottomDockWidgetArea;
  return areas;
}

Qt::DockWidgetArea area_of(int32_t position) {
  switch (position) {
    case 2:
      return Qt::TopDockWidgetArea;
    case 4:
      return Qt::RightDockWidgetArea;
    case 8:
      return Qt::BottomDockWidgetArea;
    default:
      return Qt::LeftDockWidgetArea;
  }
}

constexpr int32_t kFloating = 16;

}  // namespace

struct QtDisplay::Pending {
  std::promise<int32_t> promise;
  std::mutex mutex;
  bool answered = false;
  int32_t escape = 0;
  QPointer<QMessageBox> box;

  void answer(int32_t value) {
    std::lock_guard lock(mutex);
    if (answered) return;
    answered = true;
    promise.set_value(value);
  }
};

QtDisplay::QtDisplay(QMainWindow* main, QMdiArea* area)
    : main_(main), area_(area), gui_(QThread::currentThread()), context_(new QObject) {
  if (qApp != nullptr) qApp->installEventFilter(new AlertKeys(context_.get()));
}

QtDisplay::~QtDisplay() {
  refuse_messages();
  for (auto& [id, shown] : shown_) {
    if (shown.frame) delete shown.frame.data();
  }
  shown_.clear();
}

void QtDisplay::queue(std::function<void()> work) {
  in_flight_.fetch_add(1);
  QMetaObject::invokeMethod(
      context_.get(),
      [this, work = std::move(work)] {
        in_flight_.fetch_sub(1);
        work();
      },
      Qt::QueuedConnection);
}

void QtDisplay::send(const rt::Input& input) {
  inputs_.fetch_add(1);
  rt::send_input(input);
}

// ---- runtime threads ----

void QtDisplay::opened(const rt::WindowSnapshot& snapshot) {
  auto description = snapshot.description != nullptr
                         ? snapshot.description
                         : std::make_shared<const rt::WindowDescription>();
  rt::WindowSnapshot copy = snapshot;
  copy.description = nullptr;
  {
    std::lock_guard lock(mutex_);
    known_[snapshot.window] = true;
    changes_.erase(snapshot.window);
  }
  queue([this, description, copy = std::move(copy)] { create(description, copy); });
}

void QtDisplay::changed(const rt::WindowSnapshot& snapshot) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (known_.count(snapshot.window) == 0) {
      // A window that opened before this display was chosen: it starts here.
      queued = true;
    } else {
      queued = changes_.count(snapshot.window) != 0;
      rt::WindowSnapshot copy = snapshot;
      copy.description = nullptr;
      changes_[snapshot.window] = std::move(copy);
      if (queued) return;  // the update already on its way takes the latest snapshot
    }
  }
  if (queued) {
    opened(snapshot);
    return;
  }
  const int32_t window = snapshot.window;
  queue([this, window] { update(window); });
}

void QtDisplay::closed(int32_t window, rt::ThreadNo) {
  {
    std::lock_guard lock(mutex_);
    known_.erase(window);
    changes_.erase(window);
  }
  queue([this, window] { remove(window); });
}

int32_t QtDisplay::message(const rt::MessageRequest& request) {
  const BoxSetup setup = box_setup(request);
  if (refusing_.load()) return setup.escape_answer;
  auto pending = std::make_shared<Pending>();
  pending->escape = setup.escape_answer;
  std::future<int32_t> answer = pending->promise.get_future();
  if (QThread::currentThread() == gui_) {
    // Asked on the GUI thread itself: nobody else can show it, so it runs here.
    if (QMessageBox* box = show_box(request, pending)) box->exec();
  } else {
    queue([this, request, pending] {
      if (QMessageBox* box = show_box(request, pending)) box->open();
    });
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return setup.escape_answer;  // the display went away before the box was shown
  }
}

// ---- GUI thread ----

QMessageBox* QtDisplay::show_box(const rt::MessageRequest& request,
                                 const std::shared_ptr<Pending>& pending) {
  if (refusing_.load()) {
    pending->answer(pending->escape);
    return nullptr;
  }
  const BoxSetup setup = box_setup(request);
  QWidget* parent = main_;
  if (QWidget* f = frame(request.window); f != nullptr && f->isVisible()) parent = f;
  auto* box = new QMessageBox(setup.icon, setup.caption, setup.text, setup.buttons, parent);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->setWindowModality(Qt::ApplicationModal);
  if (setup.default_button != QMessageBox::NoButton) box->setDefaultButton(setup.default_button);
  if (setup.escape_button != QMessageBox::NoButton) box->setEscapeButton(setup.escape_button);
  pending->box = box;
  boxes_.push_back(pending);
  QObject::connect(box, &QMessageBox::finished, box, [this, box, pending](int) {
    QAbstractButton* clicked = box->clickedButton();
    const int32_t value = clicked != nullptr ? answer_of(box->standardButton(clicked)) : 0;
    pending->answer(value != 0 ? value : pending->escape);
    std::erase(boxes_, pending);
    box->deleteLater();
  });
  return box;
}

void QtDisplay::create(const std::shared_ptr<const rt::WindowDescription>& description,
                       const rt::WindowSnapshot& s) {
  if (shown_.count(s.window) != 0) remove(s.window);
  auto* view = new WindowView(description, s, artwork_, [this](const rt::Input& in) { send(in); });
  Shown shown;
  shown.view = view;
  shown.order = next_order_++;
  if (description->dock_allowed != 0 && main_ != nullptr) {
    auto* dock = new PanelDock(main_);
    dock->setObjectName(view->objectName() + "/panel");
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    dock->setWidget(view);
    main_->addDockWidget(area_of(s.dock_current == kFloating ? 1 : s.dock_current), dock);
    dock->hide();
    shown.dock = dock;
    shown.frame = dock;
  } else if (area_ != nullptr) {
    QMdiSubWindow* sub = area_->addSubWindow(view);
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    QPixmap none(16, 16);  // the toolkit's own logo does not belong in the title
    none.fill(Qt::transparent);
    sub->setWindowIcon(QIcon(none));
    sub->installEventFilter(new CloseToInput(view));
    sub->hide();
    shown.frame = sub;
  } else {
    view->installEventFilter(new CloseToInput(view));
    shown.frame = view;
  }
  view->set_frame(shown.frame);
  Shown& placed = shown_[s.window] = shown;
  if (on_opened) on_opened(*view);
  show_frame(placed);
}

void QtDisplay::update(int32_t window) {
  rt::WindowSnapshot s;
  {
    std::lock_guard lock(mutex_);
    auto it = changes_.find(window);
    if (it == changes_.end()) return;
    s = std::move(it->second);
    changes_.erase(it);
  }
  auto it = shown_.find(window);
  if (it == shown_.end()) return;
  it->second.view->apply(s);
  show_frame(it->second);
}

void QtDisplay::remove(int32_t window) {
  auto it = shown_.find(window);
  if (it == shown_.end()) return;
  Shown shown = it->second;
  shown_.erase(it);
  if (shown.dock != nullptr && main_ != nullptr) main_->removeDockWidget(shown.dock);
  if (shown.frame) {
    shown.frame->hide();
    shown.frame->deleteLater();
  }
  if (on_closed) on_closed(window);
}

void QtDisplay::show_frame(Shown& shown) {
  const rt::WindowSnapshot& s = shown.view->state();
  QWidget* frame = shown.frame.data();
  if (frame == nullptr) return;
  const QString title = from_runtime(s.title);
  if (frame->windowTitle() != title) frame->setWindowTitle(title);
  if (shown.dock != nullptr) follow_docking(shown, s);
  if (!shown.placed && shown.dock == nullptr) {
    frame->adjustSize();  // the window's designed size, with its frame around it
    shown.placed = true;
  }
  if (s.hidden) {
    if (!frame->isHidden()) frame->hide();
  } else {
    if (frame->isHidden()) frame->show();
    // A window that redraws itself while shown comes forward: the show request.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(frame); sub != nullptr && area_ != nullptr) {
      if (area_->activeSubWindow() != sub) area_->setActiveSubWindow(sub);
    }
  }
  shown.hidden = s.hidden;
}

void QtDisplay::follow_docking(Shown& shown, const rt::WindowSnapshot& s) {
  // The runtime's positions are followed when they change, and when a hidden panel
  // is shown again; in between, where the user drags the panel is the user's.
  const bool reappears = shown.hidden && !s.hidden;
  if (s.dock_allowed == shown.dock_allowed && s.dock_current == shown.dock_current && !reappears)
    return;
  const bool first = shown.dock_allowed == -1;
  shown.dock_allowed = s.dock_allowed;
  shown.dock_current = s.dock_current;
  QDockWidget* dock = shown.dock;
  const bool floating = s.dock_current == kFloating;
  dock->setAllowedAreas(areas_of(s.dock_allowed));
  QDockWidget::DockWidgetFeatures features = QDockWidget::DockWidgetMovable;
  if ((s.dock_allowed & kFloating) != 0 || floating) features |= QDockWidget::DockWidgetFloatable;
  dock->setFeatures(features);
  if (floating) {
    if (!dock->isFloating()) {
      const QPoint at = main_->geometry().topLeft() + QPoint(40, 60);
      dock->setFloating(true);
      dock->resize(dock->sizeHint());
      dock->move(at);
    }
  } else if (s.dock_current != 0) {
    const Qt::DockWidgetArea area = area_of(s.dock_current);
    if (dock->isFloating()) dock->setFloating(false);
    if (first || main_->dockWidgetArea(dock) != area) main_->addDockWidget(area, dock);
  }
}

WindowView* QtDisplay::view(int32_t window) const {
  auto it = shown_.find(window);
  return it == shown_.end() ? nullptr : it->second.view;
}

std::vector<WindowView*> QtDisplay::views() const {
  std::vector<std::pair<uint64_t, WindowView*>> ordered;
  for (const auto& [id, s] : shown_) ordered.emplace_back(s.order, s.view);
  std::sort(ordered.begin(), ordered.end());
  std::vector<WindowView*> out;
  out.reserve(ordered.size());
  for (const auto& [order, v] : ordered) out.push_back(v);
  return out;
}

WindowView* QtDisplay::find(const std::string& description) const {
  for (WindowView* v : views()) {
    if (v->description().description == description) return v;
  }
  return nullptr;
}

QDockWidget* QtDisplay::dock(int32_t window) const {
  auto it = shown_.find(window);
  return it == shown_.end() ? nullptr : it->second.dock;
}

QWidget* QtDisplay::frame(int32_t window) const {
  auto it = shown_.find(window);
  return it == shown_.end() ? nullptr : it->second.frame.data();
}

void QtDisplay::close_all() {
  for (const auto& [id, s] : shown_) {
    rt::Input close = make_input(rt::Input::Kind::Close, 0);
    close.window = id;
    send(close);
  }
}

void QtDisplay::refuse_messages() {
  refusing_.store(true);
  const auto boxes = boxes_;
  boxes_.clear();
  for (const auto& pending : boxes) {
    pending->answer(pending->escape);
    if (pending->box) {
      pending->box->hide();
      pending->box->deleteLater();
    }
  }
}

std::vector<QMessageBox*> QtDisplay::open_boxes() const {
  std::vector<QMessageBox*> out;
  for (const auto& pending : boxes_) {
    if (pending->box && pending->box->isVisible()) out.push_back(pending->box.data());
  }
  return out;
}

bool QtDisplay::settle() {
  for (int round = 0; round < 200; ++round) {
    const long sent = inputs_.load();
    rt::wait_idle();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (in_flight_.load() == 0 && inputs_.load() == sent) return true;
  }
  return false;
}

}  // namespace qtd
