// From a double click on "Preparacion del Analisis" in the panel to the started
// procedure's window painted: the display's input path, the tree window's thread,
// the START of a new runtime thread, its window's snapshot and the sub-window's first
// paint. Each iteration then closes the window again, outside the timing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "display/qt/tree_list.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/session.h"
#include "runtime/thread.h"

namespace {

// Runs the real desktop on this thread and feeds it synthetic mouse events. The panel is opened
// and its row located once; each iteration then sends the events and pumps Qt until the on_opened
// callback has put a watch on the new view and that watch has seen a Paint event. The view must be
// closed again before the next pass, which waits for a fresh watch.
class PaintWatch final : public QObject {
 public:
  // Runs before the view handles the event; returning false lets the paint go ahead.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
  bool painted = false;
};

// Spins on the event queue without sleeping, so no wake-up delay enters the measured time. False
// means 10000 ms passed with the condition still unmet.
template <class F>
bool serve_until(F done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

void BM_DoubleClickToProcedureWindowPainted(benchmark::State& state) {
  QTemporaryDir dir;
  host::Desktop desktop(dir.filePath("host.ini").toStdString());
  if (const auto loaded = desktop.load(std::string(ORDAV_LIB_DIR) + "/libordav.so"); !loaded) {
    state.SkipWithError(loaded.fault().text().c_str());
    return;
  }
  host::Session().apply();
  desktop.window().show();
  desktop.start_panel();
  if (!serve_until([&] { return desktop.panels_opened() > 0; })) {
    state.SkipWithError("the panel did not open");
    return;
  }
  desktop.display().settle();
  qtd::WindowView* panel = desktop.panel();
  static_cast<QPushButton*>(panel->control("?BUTTON7"))->click();
  desktop.display().settle();
  auto* list = dynamic_cast<qtd::ListControl*>(panel->control("?LIST1"));
  const QModelIndex row = list->rows().index_of(13);  // "Preparacion del Analisis"
  // visualRect depends on the current scroll position, so the scroll comes first; every iteration
  // reuses the resulting point.
  list->scrollTo(row);
  const QPointF at(list->visualRect(row).center());

  PaintWatch* watch = nullptr;
  desktop.display().on_opened = [&](qtd::WindowView& view) {
    if (view.thread() == desktop.panel_thread()) return;
    // The view becomes the watch's parent and deletes it with itself, so the pointer is reset
    // before each double click instead of being read after a close.
    watch = new PaintWatch;
    watch->setParent(&view);
    view.installEventFilter(watch);
  };
  for (auto _ : state) {
    watch = nullptr;
    const auto start = std::chrono::steady_clock::now();
    // The order in which Qt delivers a double click; after a release no button is held, hence
    // NoButton.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
      QCoreApplication::sendEvent(list->viewport(), &e);
    }
    if (!serve_until([&] { return watch != nullptr && watch->painted; })) {
      state.SkipWithError("the procedure's window was not painted");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // Close it again before the next double click.
    for (qtd::WindowView* v : desktop.display().views()) {
      if (v->thread() != desktop.panel_thread()) v->send(rt::user_input(rt::Input::Kind::Close, 0));
    }
    desktop.display().settle();
    // processEvents called outside a running event loop leaves DeferredDelete events pending, so
    // objects released with deleteLater would pile up across iterations.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  desktop.display().on_opened = nullptr;
  desktop.shut_down();
}
BENCHMARK(BM_DoubleClickToProcedureWindowPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment; QApplication reads the variable
  // on construction, so this comes first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // NOLINT(concurrency-mt-unsafe): no thread yet
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
