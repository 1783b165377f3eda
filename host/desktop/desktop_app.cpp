#include "host/desktop/desktop_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPainter>
#include <QStatusBar>
#include <QThread>
#include <atomic>
#include <cstdio>

#include "display/qt/text.h"
#include "runtime/display.h"

namespace host {

namespace {

// The desktop in force for thread 1's wakeups, which runtime threads call; read and
// cleared on the GUI thread only, where the drain they queue runs.
Desktop* current = nullptr;

QObject& wakeup_context() {
  // Lives as long as the process: a runtime thread may still call the wakeup while
  // the desktop is going away, and its queued drain must find a receiver. First made
  // on the GUI thread, whose event loop runs what is queued to it.
  static auto* context = new QObject;
  return *context;
}

}  // namespace

Desktop::Desktop(const std::string& settings_file) : window_("Corvena") {
  errors_.Init(&status_);
  errors_.label = "host";
  settings_.label = "host";
  settings_.Init(settings_file);
  display_ = std::make_unique<qtd::QtDisplay>(&window_, window_.area());
  rt::set_display(display_.get());
  current = this;
  wakeup_context();  // made here, so that it belongs to the GUI thread
  rt::set_wakeup(1, [] {
    QMetaObject::invokeMethod(
        &wakeup_context(),
        [] {
          if (current != nullptr) current->take_notifications();
        },
        Qt::QueuedConnection);
  });
  display_->on_status = [this](const QString& text) { window_.statusBar()->showMessage(text); };
  window_.on_show_panel = [this] { show_panel(); };
  window_.on_close_requested = [this] { shut_down(); };
}

Desktop::~Desktop() {
  shut_down();
  rt::set_wakeup(1, nullptr);
  current = nullptr;
  rt::set_display(nullptr);
}

bool Desktop::load(const std::string& module_path, std::string& error) {
  if (!module_->open(module_path, error)) return false;
  display_->artwork().set_folder(QFileInfo(qtd::from_runtime(module_path)).absolutePath());
  module_->Init(&errors_, &settings_);
  return true;
}

rt::ThreadNo Desktop::start_panel() {
  if (!module_->is_open()) return 0;
  const rt::Procedure tree_app{"Ordav:TreeApp", module_->TreeApp, nullptr};
  panel_thread_ = rt::start(tree_app, 25000);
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

void Desktop::take_notifications() {
  while (auto e = rt::poll_event()) {
    if (e->number == rt::ev::Notify) notified(e->from, e->notify_code, e->notify_parameter);
  }
}

void Desktop::notified(rt::ThreadNo from, int32_t code, int32_t parameter) {
  QString text;
  if (code == 1) {
    text = "Panel abierto";
    ++panels_opened_;
  } else if (code == 2 && parameter != 0) {
    text = QString("Procedimiento iniciado en el hilo %1").arg(parameter);
  } else if (code == 2) {
    text = "Panel oculto";
  } else {
    text = QString("Aviso %1 del hilo %2 (%3)").arg(code).arg(from).arg(parameter);
  }
  window_.show_notice(text);
  if (code == 1 && on_panel_opened) on_panel_opened();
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
  display_->refuse_messages();
  display_->close_all();
  // The windows close on their own threads; the GUI goes on serving them meanwhile.
  QElapsedTimer waited;
  waited.start();
  for (int round = 1; !rt::running_threads().empty() && waited.elapsed() < 10000; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
    if (round % 40 == 0) display_->close_all();  // windows opened meanwhile close too
  }
  const bool ended = rt::running_threads().empty();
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
  rt::join_all();
  module_->Kill();
  module_->close();
  return true;
}

}  // namespace host
