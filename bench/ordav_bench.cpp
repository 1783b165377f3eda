// The navigation module's own costs: building and collapsing the catalogue, opening
// the tree window up to a ready event loop, a search over the catalogue, and a
// double-click until the started procedure's window is open, measured beside a bare
// START until its thread runs in the same process, with the same modules attached,
// and beside a POST until a sleeping thread runs (the wake-up the accept path adds).
// Compare the medians of the last two (--benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true keeps machine noise off the ratio).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/panel_opening.h"
#include "classlib/toolbar_class.h"
#include "display/headless/headless_display.h"
#include "interfaces/panel.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "ordav/catalogue/catalogue.h"
#include "ordav/module/module.h"
#include "ordav/treewindow/tree_window_manager.h"
#include "ordav/treewindow/window_description.h"
#include "runtime/thread.h"

namespace {

void BM_BuildCatalogueAndCollapse(benchmark::State& state) {
  for (auto _ : state) {
    Ordav::TreeAppState st;
    Ordav::BuildCatalogue(st);
    Ordav::CollapseAll(st);
    const int32_t level = st.queue().row(1).LEVEL;
    benchmark::DoNotOptimize(level);
  }
}
BENCHMARK(BM_BuildCatalogueAndCollapse);

void BM_SearchWholeCatalogue(benchmark::State& state) {
  Ordav::TreeAppState st;
  st.window = std::make_unique<rt::Window>(Ordav::TreeWindowDescription());
  Ordav::BuildCatalogue(st);
  Ordav::CollapseAll(st);
  st.loc.FIND = "generar";  // the last row: every row is examined
  for (auto _ : state) {
    st.window->select(Ordav::Field::LIST1, 1);
    Ordav::SearchTree(st);
    benchmark::DoNotOptimize(st.window->choice(Ordav::Field::LIST1));
    bench::drain_own_queue();
  }
}
BENCHMARK(BM_SearchWholeCatalogue);

void BM_TreeWindowInitToReady(benchmark::State& state) { bench::open_panels(state); }
BENCHMARK(BM_TreeWindowInitToReady);

// A headless display that tells the benchmark when a window of a procedure opens.
class WatchingDisplay : public rt::HeadlessDisplay {
 public:
  void opened(const rt::WindowSnapshot& snapshot) override {
    rt::HeadlessDisplay::opened(snapshot);
    std::lock_guard lock(mutex_);
    last_opened_ = snapshot.window;
    last_procedure_ = snapshot.procedure;
    cv_.notify_all();
  }
  void closed(int32_t window, rt::ThreadNo thread) override {
    rt::HeadlessDisplay::closed(window, thread);
    std::lock_guard lock(mutex_);
    last_closed_ = window;
    cv_.notify_all();
  }
  int32_t WaitOpened(const std::string& procedure, int32_t after) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return last_opened_ > after && last_procedure_ == procedure; });
    return last_opened_;
  }
  void WaitClosed(int32_t window) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return last_closed_ == window; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t last_opened_ = 0;
  int32_t last_closed_ = 0;
  std::string last_procedure_;
};

void RunTreeApp() { TreeApp(); }

void BM_AcceptUntilProcedureWindowOpen(benchmark::State& state) {
  WatchingDisplay display;
  rt::set_display(&display);
  const rt::Procedure tree_app{"Ordav:TreeApp", &RunTreeApp, nullptr};
  rt::start(tree_app, Ordav::kStartStack);
  const int32_t tree_window = display.WaitOpened("Ordav:TreeApp", 0);
  int32_t last = tree_window;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    // Row 13: "Preparacion del Analisis".
    rt::Input accept = rt::user_input(rt::Input::Kind::Activate, Ordav::Field::LIST1, 13);
    accept.window = tree_window;
    rt::send_input(accept);
    last = display.WaitOpened("Pelun:BrwANS", last);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());

    rt::Input close = rt::user_input(rt::Input::Kind::Close);
    close.window = last;
    rt::send_input(close);
    display.WaitClosed(last);
  }
  rt::Input close = rt::user_input(rt::Input::Kind::Close);
  close.window = tree_window;
  rt::send_input(close);
  rt::join_all();
  bench::drain_own_queue();
  rt::set_display(nullptr);
}
BENCHMARK(BM_AcceptUntilProcedureWindowOpen)->UseManualTime();

// The floor of the path above: a START from one runtime thread until the new thread
// runs and has told the starter so, with every module's thread hooks as above.
void ReportRunning() { rt::post(1, 0, 1); }

void BM_BareStartUntilRunning(benchmark::State& state) {
  const rt::Procedure running{"Bench:Running", &ReportRunning, nullptr};
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    if (rt::start(running, Ordav::kStartStack) == 0) {
      state.SkipWithError("START failed");
      return;
    }
    rt::wait_event();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    rt::join_all();
  }
}
BENCHMARK(BM_BareStartUntilRunning)->UseManualTime();

// The other step of the path above that no code of ours can shorten: a POST to a
// runtime thread asleep on its empty queue until that thread runs, as the double
// click reaches the sleeping tree thread. What this costs is the machine's wake-up
// of a sleeping thread; the accept path takes it once more than a bare START.
std::atomic<int64_t> woke_at{0};

void NoteWakeUps() {
  for (;;) {
    const rt::Event e = rt::wait_event();
    woke_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (e.number == 2) return;
    rt::post(1, 0, e.from);
  }
}

void BM_PostUntilSleepingThreadRuns(benchmark::State& state) {
  const rt::ThreadNo peer =
      rt::start(rt::Procedure{"Bench:Sleeper", &NoteWakeUps, nullptr}, Ordav::kStartStack);
  for (auto _ : state) {
    // Long enough for the peer to be asleep, as the tree thread is before a click.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    rt::post(1, 0, peer);
    rt::wait_event();
    const auto woke =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(woke_at.load()));
    state.SetIterationTime(std::chrono::duration<double>(woke - begin).count());
  }
  rt::post(2, 0, peer);
  rt::join_all();
}
BENCHMARK(BM_PostUntilSleepingThreadRuns)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
