/*
 * Mirrors runtime windows as Qt widgets. Runtime threads enter through opened(), changed(),
 * closed() and message(); the first three note what they need under mutex_ and post work to the
 * GUI thread, where create(), update() and remove() work on shown_. Snapshots of changes wait in
 * changes_, one per window, so a burst of changes costs one redraw. User actions travel the other
 * way through send(), whose counter lets settle() see whether drawing caused new input.
 */
#include "display/qt/qt_display.h"

#include <QApplication>
#include <QMdiSubWindow>
#include <QPixmap>
#include <algorithm>
#include <optional>
#include <utility>

#include "display/qt/accessibility.h"
#include "display/qt/key_filters.h"
#include "display/qt/text.h"
#include "runtime/thread.h"

namespace qtd {

QtDisplay::QtDisplay(QMainWindow* main, QMdiArea* area)
    : main_(main),
      area_(area),
      gui_(QThread::currentThread()),
      hand_off_(new HandOff),
      boxes_([this](std::function<void()> work) { queue(std::move(work)); },
             [this](int32_t window) -> QWidget* {
               QWidget* f = frame(window);
               return f != nullptr && f->isVisible() ? f : main_;
             }) {
  if (qApp != nullptr) qApp->installEventFilter(new AlertKeys(hand_off_.get()));
  // Screen readers hear of one focused control at a time.
  install_accessibility();
}

// Boxes are answered first, so a runtime thread blocked in message() gets its escape answer. A
// frame Qt has already destroyed reads as null and is skipped; deleting one takes the view inside
// it along.
QtDisplay::~QtDisplay() {
  boxes_.refuse();
  for (auto& [id, shown] : shown_) {
    if (shown.frame) delete shown.frame.data();
  }
  shown_.clear();
}

void QtDisplay::queue(std::function<void()> work) { hand_off_->post(std::move(work)); }

// Counted before sending, so settle() cannot see the input's effects and miss the input itself.
void QtDisplay::send(const rt::Input& input) {
  inputs_.fetch_add(1);
  rt::send_input(input);
}

// ---- runtime threads ----

void QtDisplay::opened(rt::WindowSnapshot snapshot) {
  auto description = snapshot.description != nullptr
                         ? std::move(snapshot.description)
                         : std::make_shared<const rt::WindowDescription>();
  snapshot.description = nullptr;
  {
    const rt::Lock lock(mutex_);
    known_[snapshot.window] = true;
    // A snapshot left from an earlier window of this number must not be drawn on the new one.
    changes_.erase(snapshot.window);
  }
  hand_off_->post([this, description = std::move(description),
                   snapshot = std::move(snapshot)] { create(description, snapshot); },
                  HandOff::Kind::NewWindow);
}

void QtDisplay::changed(rt::WindowSnapshot snapshot) {
  const int32_t window = snapshot.window;
  std::optional<rt::WindowSnapshot> unknown;  // opened before this display was chosen
  rt::WindowSnapshot replaced;                // freed once the lock is let go
  {
    const rt::Lock lock(mutex_);
    if (known_.count(window) == 0) {
      unknown = std::move(snapshot);
    } else {
      // `first` is true when no snapshot was waiting. Three changes before the GUI thread gets to
      // them post one update(), which draws the third.
      auto [latest, first] = changes_.try_emplace(window);
      snapshot.description = nullptr;
      replaced = std::exchange(latest->second, std::move(snapshot));
      if (!first) return;  // the update already on its way takes the latest snapshot
    }
  }
  // Called outside the lock, since opened() takes mutex_ itself.
  if (unknown) {
    opened(std::move(*unknown));  // it starts here
    return;
  }
  hand_off_->post([this, window] { update(window); }, HandOff::Kind::Redraw);
}

// Dropping the waiting snapshot makes an update() still queued for this window return without
// drawing.
void QtDisplay::closed(int32_t window, rt::ThreadNo) {
  {
    const rt::Lock lock(mutex_);
    known_.erase(window);
    changes_.erase(window);
  }
  queue([this, window] { remove(window); });
}

int32_t QtDisplay::message(const rt::MessageRequest& request) {
  return boxes_.ask(request, QThread::currentThread() == gui_);
}

// ---- GUI thread ----

void QtDisplay::create(const std::shared_ptr<const rt::WindowDescription>& description,
                       const rt::WindowSnapshot& s) {
  if (shown_.count(s.window) != 0) remove(s.window);
  auto* view = new WindowView(
      description, s, artwork_, [this](const rt::Input& in) { send(in); }, drawing_);
  view->on_located = [this](const QString& where) {
    if (on_status) on_status(where);
  };
  Shown shown;
  shown.view = view;
  shown.order = next_order_++;
  if (description->dock_allowed != 0 && main_ != nullptr) {
    auto* dock = new PanelDock(main_);
    dock->setObjectName(view->objectName() + "/panel");
    dock->setWidget(view);
    main_->addDockWidget(dock_area(s.dock_current), dock);
    dock->hide();
    shown.dock = dock;
    shown.frame = dock;
  } else if (area_ != nullptr) {
    QMdiSubWindow* sub = area_->addSubWindow(view);
    // Closing must not destroy the sub-window, because shown_ keeps a plain pointer to the view in
    // it; remove() does the deleting.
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
  // show_frame() records its progress in the entry, so it must get the map's copy, not the local
  // one.
  Shown& placed = shown_[s.window] = shown;
  if (on_opened) on_opened(*view);
  show_frame(placed);
}

// Takes the snapshot out under the lock and draws after releasing it, so runtime threads do not
// wait for drawing. With the entry erased, the next changed() posts a new update().
void QtDisplay::update(int32_t window) {
  rt::WindowSnapshot s;
  {
    const rt::Lock lock(mutex_);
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
  // Erased before on_closed runs, so the callback no longer finds the window through view() or
  // frame().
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
  // The second argument is true only on the step from hidden to shown; `hidden` starts true, so a
  // window's first visible snapshot counts as one.
  if (shown.dock != nullptr) shown.dock->follow(s, shown.hidden && !s.hidden);
  // Sized once, so later redraws leave the frame at the size the user gave it.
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

// Only sends requests; entries leave shown_ later, through closed() and remove(), so the loop does
// not disturb its own map.
void QtDisplay::close_all() {
  for (const auto& [id, s] : shown_) {
    rt::Input close = rt::user_input(rt::Input::Kind::Close, 0);
    close.window = id;
    send(close);
  }
}

bool QtDisplay::settle() {
  for (int round = 0; round < 200; ++round) {
    // Read before waiting: an input sent while drawing, taking the counter from 5 to 6, fails the
    // comparison below and costs another round, even with nothing pending.
    const long sent = inputs_.load();
    rt::wait_idle();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (hand_off_->pending() == 0 && inputs_.load() == sent) return true;
  }
  return false;
}

}  // namespace qtd
