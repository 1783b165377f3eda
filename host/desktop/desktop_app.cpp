#include "host/desktop/desktop_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "display/qt/text.h"
#include "display/qt/tree_list.h"
#include "host/common/closing.h"
#include "interfaces/panel.h"
#include "menu/catalogue.h"
#include "modules/kevo55/store_session.h"
#include "runtime/display.h"
#include "runtime/fixed_text.h"
#include "runtime/trace.h"

namespace host {

namespace {

// The desktop in force for thread 1's wakeups, which runtime threads call; read and
// cleared on the GUI thread only, where the drain they queue runs.
Desktop* current_desktop = nullptr;

QObject& wakeup_context() {
  // Lives as long as the process: a runtime thread may still call the wakeup while
  // the desktop is going away, and its queued drain must find a receiver. First made
  // on the GUI thread, whose event loop runs what is queued to it.
  static auto* context = new QObject;
  return *context;
}

}  // namespace

bool close_and_wait(qtd::QtDisplay& display, std::chrono::milliseconds limit, int ask_every) {
  display.refuse_messages();
  Closing closing;
  closing.ask = [&display] { display.close_all(); };
  // The windows close on their own threads; the GUI goes on serving them meanwhile.
  closing.serve = [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);  // threads end within a few milliseconds; the exit waits no longer
  };
  closing.done = [] { return rt::running_threads().empty(); };
  closing.ask_every = ask_every;
  closing.limit = limit;
  return close_everything(closing);
}

QString default_layout_path() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/ordav/desktop-layout.ini";
}

Desktop::Desktop(const std::string& settings_file, const QString& layout_file)
    : window_("Corvena"), layout_file_(layout_file) {
  errors_.Init(&status_);
  errors_.label = "host";
  settings_.label = "host";
  settings_.Init(settings_file);
  display_ = std::make_unique<qtd::QtDisplay>(&window_, window_.area());
  rt::set_display(display_.get());
  current_desktop = this;
  wakeup_context();  // made here, so that it belongs to the GUI thread
  rt::set_wakeup(1, [] {
    QMetaObject::invokeMethod(
        &wakeup_context(),
        [] {
          if (current_desktop != nullptr) current_desktop->take_notifications();
        },
        Qt::QueuedConnection);
  });
  display_->on_status = [this](const QString& text) { window_.statusBar()->showMessage(text); };
  refusals_ = std::make_unique<RefusalNotice>(window_);
  Kevo55::observe_starts(refusals_.get());
  window_.on_show_panel = [this] { show_panel(); };
  display_->on_opened = [this](qtd::WindowView& view) { view_opened(view); };
  display_->on_closed = [this](int32_t window) { view_closed(window); };
  window_.on_close_requested = [this] { shut_down(); };
  palette_ = std::make_unique<Palette>(&window_);
  palette_->on_accept = [this](const PaletteEntry& chosen) {
    // Not every option starts a thread (a frame brought forward, the help generator):
    // what was chosen here is recent whatever it does.
    Kevo55::store::note_recent_option(chosen.key);
    start_from_panel(chosen.row);
  };
  palette_->marks = [] {
    const sec::OptionMarks m = Kevo55::store::option_marks();
    return PaletteMarks{m.favourites, m.recents};
  };
  palette_->on_pin = [this](const PaletteEntry& e, bool pinned) { pin_option(e.key, pinned); };
  palette_->on_request = [this](const PaletteEntry& e) {
    Kevo55::store::request_access(e.key);
    window_.show_notice("Solicitud de acceso enviada: " + qtd::from_runtime(e.text));
  };
  window_.on_go_to = [this] { open_palette(); };

  starts_ = std::make_unique<qtd::HandOff>();
  qtd::HandOff* starts = starts_.get();
  start_listener_ = rt::trace::listen([starts](const rt::trace::Record& r) {
    const auto event = r.find("event");
    if (event == r.end() || *event != "start") return;
    const auto from = r.find("from");
    // Thread 1 starts the panel itself; the panel's starts come from its thread.
    if (from == r.end() || !from->is_number_integer() || from->get<int64_t>() == 1) return;
    if (r.value("thread", int64_t{0}) == 0) return;  // nothing was started
    const std::string procedure = r.value("procedure", std::string());
    starts->post([procedure] { Kevo55::store::note_recent_option(procedure); });
  });
}

Desktop::~Desktop() {
  if (start_listener_ != -1) rt::trace::unlisten(start_listener_);
  shut_down();
  Kevo55::observe_starts(nullptr);
  rt::set_wakeup(1, nullptr);
  current_desktop = nullptr;
  rt::set_display(nullptr);
}

void Desktop::RefusalNotice::refused(std::string_view procedure, std::string_view title, int64_t) {
  QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  if (text.isEmpty())
    text = QString::fromUtf8(procedure.data(), static_cast<qsizetype>(procedure.size()));
  hand_off_.post([this, text] { window_.show_notice("Sin permiso para " + text); });
}

base::Result<void> Desktop::load(const std::string& module_path) {
  if (auto opened = module_->open(module_path); !opened) return opened;
  display_->artwork().set_folder(QFileInfo(qtd::from_runtime(module_path)).absolutePath());
  module_->Init(&errors_, &settings_);
  return base::Done();
}

base::Result<void> Desktop::load_deferred() {
  if (deferred_module_.empty()) return base::Done();
  const std::string path = std::exchange(deferred_module_, std::string());
  return load(path);
}

rt::ThreadNo Desktop::start_panel() {
  if (const auto loaded = load_deferred(); !loaded) {
    std::fprintf(stderr, "ordav-host: %s\n", loaded.fault().text().c_str());
    return 0;
  }
  if (!module_->is_open()) return 0;
  const rt::Procedure tree_app{menu::procedure::OrdavTreeApp, module_->TreeApp, nullptr};
  panel_thread_ = rt::start(tree_app, Ordav::kStartStack);
  return panel_thread_;
}

qtd::WindowView* Desktop::panel() const {
  for (qtd::WindowView* v : display_->views()) {
    if (v->thread() == panel_thread_) return v;
  }
  return nullptr;
}

void Desktop::show_panel() {
  if (panel_thread_ != 0) rt::post(rt::ev::ShowPanel, 0, panel_thread_);
}

bool Desktop::palette_from_panel() {
  qtd::WindowView* view = panel();
  if (view == nullptr) return false;
  for (const rt::ControlState& c : view->state().controls) {
    if (c.field == Ordav::Field::LIST1) {
      if (palette_->catalogue().update(c.rows)) palette_->refresh();
      return true;
    }
  }
  return false;
}

void Desktop::open_palette() {
  PaletteCatalogue::Aliases aliases = store_aliases();
  palette_->catalogue().set_aliases(aliases);
  palette_from_panel();
  // What the user may not run, where the application lets it show: the catalogue's
  // options the panel left out or the user is refused, each with the reason.
  std::vector<PaletteEntry> refused = refused_options(palette_->catalogue().entries());
  const auto& before = palette_->refused().entries();
  const bool same = before.size() == refused.size() &&
                    std::equal(before.begin(), before.end(), refused.begin(),
                               [](const PaletteEntry& a, const PaletteEntry& b) {
                                 return a.key == b.key && a.refused == b.refused;
                               });
  if (!same) {
    palette_->refused().set_entries(std::move(refused));
    palette_->refused().set_aliases(std::move(aliases));
  }
  palette_->open();
}

void Desktop::pin_option(const std::string& key, bool pinned) {
  Kevo55::store::set_favourite_option(key, pinned);
  window_.show_notice(pinned ? "Fijada en Ir a…" : "Ya no está fijada en Ir a…");
}

// The tree's context menu pins the option under the pointer (or, from the keyboard,
// the current one) for "Ir a…".
void Desktop::offer_pin_menu(qtd::WindowView& panel) {
  auto* tree = dynamic_cast<qtd::ListControl*>(panel.control("?LIST1"));
  if (tree == nullptr) return;
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(tree, &QWidget::customContextMenuRequested, tree, [this, tree](QPoint at) {
    QModelIndex index = tree->indexAt(at);
    if (!index.isValid()) index = tree->currentIndex();
    const int32_t row = tree->rows().position_of(index);
    if (row == 0 || !palette_from_panel()) return;
    const auto& entries = palette_->catalogue().entries();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [row](const PaletteEntry& e) { return e.row == row; });
    if (it == entries.end()) return;  // a root or a group: nothing to pin
    const std::string key = it->key;
    const sec::OptionMarks marks = Kevo55::store::option_marks();
    const bool pinned = std::find(marks.favourites.begin(), marks.favourites.end(),
                                  rt::upper(key)) != marks.favourites.end();
    QMenu menu(tree);
    QAction* act = menu.addAction(pinned ? "&Quitar de Ir a…" : "&Fijar en Ir a…");
    act->setObjectName("pin option");
    QObject::connect(act, &QAction::triggered, tree,
                     [this, key, pinned] { pin_option(key, !pinned); });
    menu.exec(tree->viewport()->mapToGlobal(at.isNull() ? tree->visualRect(index).center() : at));
  });
}

bool Desktop::start_from_panel(int32_t row) {
  qtd::WindowView* view = panel();
  if (view == nullptr) return false;
  rt::Input input = rt::user_input(rt::Input::Kind::Activate, Ordav::Field::LIST1, row);
  input.window = view->state().window;
  display_->send(input);
  return true;
}

void Desktop::take_notifications() {
  while (auto e = rt::poll_event()) {
    if (e->number == rt::ev::Notify) notified(e->from, e->notify_code, e->notify_parameter);
  }
}

void Desktop::notified(rt::ThreadNo from, int32_t code, int32_t parameter) {
  QString text;
  if (code == Ordav::notice::Opened) {
    text = "Panel abierto";
    ++panels_opened_;
    place_panel();
  } else if (code == Ordav::notice::Hidden) {
    // The panel hid itself, after starting a procedure on thread `parameter` when
    // that is not 0. A thread that has ended already started nothing worth naming.
    text = "Panel oculto";
    hidden_after_ = parameter != 0 && rt::is_running(parameter) ? parameter : 0;
    for (qtd::WindowView* v : display_->views()) {
      if (hidden_after_ != 0 && v->thread() == hidden_after_) {
        text = "Abierto: " + qtd::from_runtime(v->state().title) + " (panel oculto)";
        told_window_ = v->id();
        told_title_ = qtd::from_runtime(v->state().title);
      }
    }
  } else {
    text = QString("Aviso %1 del hilo %2 (%3)").arg(code).arg(from).arg(parameter);
  }
  window_.show_notice(text);
  if (code == Ordav::notice::Opened && on_panel_opened) on_panel_opened();
}

void Desktop::view_opened(qtd::WindowView& view) {
  if (view.thread() == panel_thread_) {
    if (QDockWidget* dock = display_->dock(view.id())) watch_panel(dock);
    offer_pin_menu(view);
    // Queued behind what the panel's thread has already sent (its rows, say), so
    // that the first frame shows the panel filled in.
    QMetaObject::invokeMethod(
        &context_,
        [this] {
          if (!show_when_ready_) return;
          show_when_ready_ = false;
          window_.show();
        },
        Qt::QueuedConnection);
  } else {
    QString text = "Abierto: " + qtd::from_runtime(view.state().title);
    if (view.thread() == hidden_after_) text += " (panel oculto)";
    told_window_ = view.id();
    told_title_ = qtd::from_runtime(view.state().title);
    window_.show_notice(text);
  }
  if (on_view_opened) on_view_opened(view);
}

// The status bar tells what is true now: a window it named as open has closed.
void Desktop::view_closed(int32_t window) {
  if (window == 0 || window != told_window_) return;
  told_window_ = 0;
  window_.show_notice("Cerrado: " + told_title_);
}

// The panel shows again: it is no longer put away, whatever the status bar said.
void Desktop::panel_shown_again() {
  QString text = window_.notice()->text();
  const QString hidden = " (panel oculto)";
  if (text.endsWith(hidden)) {
    text.chop(hidden.size());
  } else if (text == "Panel oculto") {
    text = "Panel visible";
  } else {
    return;
  }
  window_.show_notice(text);
}

// The panel's size and place as the user leaves them, kept as they change: the panel
// may close before the main window does.
void Desktop::watch_panel(QDockWidget* dock) {
  class Watch final : public QObject {
   public:
    Watch(QDockWidget* dock, Desktop* desktop) : QObject(dock), dock_(dock), desktop_(desktop) {}
    bool eventFilter(QObject*, QEvent* e) override {
      const auto t = e->type();
      if (t == QEvent::Show) {
        desktop_->panel_shown_again();
        if (desktop_->place_pending_) {
          // After the show is laid out, or the layout's own sizing wins.
          QMetaObject::invokeMethod(
              &desktop_->context_, [d = desktop_] { d->place_panel(); }, Qt::QueuedConnection);
        }
      }
      if ((t == QEvent::Resize || t == QEvent::Move || t == QEvent::Show) && dock_->isVisible() &&
          !desktop_->layout_file_.isEmpty()) {
        if (dock_->isFloating()) {
          desktop_->panel_floating_ = dock_->geometry();
        } else {
          desktop_->panel_width_ = dock_->width();
        }
      }
      return false;
    }

   private:
    QDockWidget* dock_;
    Desktop* desktop_;
  };
  dock->installEventFilter(new Watch(dock, this));
}

void Desktop::show_when_ready() {
  show_when_ready_ = true;
  QTimer::singleShot(400, &context_, [this] {
    if (!show_when_ready_) return;
    show_when_ready_ = false;
    window_.show();
  });
}

void Desktop::restore_layout() {
  if (layout_file_.isEmpty()) return;
  QSettings layout(layout_file_, QSettings::IniFormat);
  if (!layout.contains("main/geometry")) {
    window_.fit_to_screen();
    return;
  }
  // Qt puts a window saved on a screen that has gone back on one that is there.
  if (!window_.restoreGeometry(layout.value("main/geometry").toByteArray()))
    window_.fit_to_screen();
}

void Desktop::place_panel() {
  if (layout_file_.isEmpty()) return;
  qtd::WindowView* view = panel();
  QDockWidget* dock = view != nullptr ? display_->dock(view->id()) : nullptr;
  if (dock == nullptr) return;
  // A dock that is not on the screen yet (the main window is shown once the panel is
  // ready) has no size to change: it is placed when it first shows.
  place_pending_ = !dock->isVisible() || !window_.isVisible();
  if (place_pending_) return;
  // Docked or floating is the session's choice; the size and place are the user's.
  QSettings layout(layout_file_, QSettings::IniFormat);
  if (dock->isFloating()) {
    const QRect at = layout.value("panel/floating").toRect();
    if (at.isValid() && window_.screen()->availableGeometry().intersects(at)) dock->setGeometry(at);
  } else if (const int width = layout.value("panel/width", 0).toInt(); width > 0) {
    window_.resizeDocks({dock}, {width}, Qt::Horizontal);
  }
}

void Desktop::save_layout() {
  if (layout_file_.isEmpty()) return;
  QSettings layout(layout_file_, QSettings::IniFormat);
  layout.setValue("main/geometry", window_.saveGeometry());
  if (qtd::WindowView* view = panel()) {
    if (QDockWidget* dock = display_->dock(view->id()); dock != nullptr && dock->isVisible()) {
      if (dock->isFloating()) {
        panel_floating_ = dock->geometry();
      } else {
        panel_width_ = dock->width();
      }
    }
  }
  if (panel_width_ > 0) layout.setValue("panel/width", panel_width_);
  if (panel_floating_.isValid()) layout.setValue("panel/floating", panel_floating_);
  layout.sync();
  if (layout.status() != QSettings::NoError)
    std::fprintf(stderr, "ordav-host: cannot remember the window layout in %s\n",
                 qPrintable(layout_file_));
}

QPixmap Desktop::picture() {
  QPixmap shot = window_.grab();
  QPainter painter(&shot);
  const QPoint origin = window_.geometry().topLeft();
  // Windows of their own have no frame in the picture: each is drawn with its
  // caption above it, as a window manager would frame it.
  auto draw = [&](QWidget* w) {
    painter.drawPixmap(w->geometry().topLeft() - origin, w->grab());
    const QRect at(w->geometry().topLeft() - origin - QPoint(0, 22), QSize(w->width(), 22));
    painter.fillRect(at, QColor(0x2B, 0x4A, 0x6F));
    painter.setPen(Qt::white);
    painter.drawText(at.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, w->windowTitle());
  };
  // Floating panels, then the boxes that stand in front of everything.
  for (QDockWidget* dock : window_.findChildren<QDockWidget*>()) {
    if (dock->isFloating() && dock->isVisible()) draw(dock);
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->isModal() && w != &window_) draw(w);
  }
  return shot;
}

bool Desktop::shut_down() {
  if (shut_) return all_ended_;
  shut_ = true;
  show_when_ready_ = false;  // a window closing before it was shown stays unshown
  save_layout();
  const bool ended = close_and_wait(*display_, std::chrono::seconds(10), 200);
  all_ended_ = ended;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (!module_->is_open()) return ended;
  if (!ended) {
    // Their code is the module's: unloading it under them would crash them.
    std::fprintf(stderr, "ordav-host: %zu runtime threads did not end; the module stays loaded\n",
                 rt::running_threads().size());
    static_cast<void>(module_.release());
    return false;
  }
  module_->Kill();
  module_->close();
  return true;
}

}  // namespace host
