// The navigation module's own costs: building and collapsing the catalogue, opening
// the tree window up to a ready event loop, a search over the catalogue, and a
// double click until the started procedure's window is open, measured as a person
// meets it beside the two parts of its floor in the same run: a bare START until its
// thread runs, with the same modules attached, and a POST until a sleeping thread
// runs (the wake-up the accept path adds). The accept is measured without a store
// (the policy stand-in answers) and with a signed-in user on an SQLite store, whose
// procedure asks the store and posts its start to the audit. The accept's counters
// give the medians and the ratio (--benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true keeps machine noise off the ratio).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_places.h"
#include "bench/panel_opening.h"
#include "bench/signed_in.h"
#include "classlib/toolbar_class.h"
#include "display/headless/headless_display.h"
#include "interfaces/panel.h"
#include "modules/kevo55/kevo55.h"
#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "ordav/catalogue/catalogue.h"
#include "ordav/module/module.h"
#include "ordav/treewindow/tree_window_manager.h"
#include "ordav/treewindow/window_description.h"
#include "runtime/thread.h"
#include "security/password.h"
#include "security/store.h"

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
  // The waiter is woken once the lock is let go, so it does not wake only to wait
  // for the lock.
  void opened(rt::WindowSnapshot snapshot) override {
    const int32_t window = snapshot.window;
    std::string procedure = snapshot.procedure;
    rt::HeadlessDisplay::opened(std::move(snapshot));
    {
      std::lock_guard lock(mutex_);
      last_opened_ = window;
      last_procedure_ = std::move(procedure);
      opened_on_ = sched_getcpu();
    }
    cv_.notify_all();
  }
  void closed(int32_t window, rt::ThreadNo thread) override {
    rt::HeadlessDisplay::closed(window, thread);
    {
      std::lock_guard lock(mutex_);
      last_closed_ = window;
    }
    cv_.notify_all();
  }
  rt::ThreadNo ThreadOf(int32_t window) const {
    const auto shown = latest(window);
    return shown ? shown->thread : 0;
  }
  int32_t WaitOpened(const std::string& procedure, int32_t after) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return last_opened_ > after && last_procedure_ == procedure; });
    return last_opened_;
  }
  // The CPU the last window was opened on, by its own thread.
  int OpenedOn() {
    std::lock_guard lock(mutex_);
    return opened_on_;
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
  int opened_on_ = -1;
  std::string last_procedure_;
};

void RunTreeApp() { TreeApp(); }

// The floor's first part: a START from one runtime thread until the new thread runs
// and has told the starter so, with every module's thread hooks as in the accept.
void ReportRunning() { rt::post(1, 0, 1); }

// The floor's other part, which no code of ours can shorten: a POST to a runtime
// thread asleep on its empty queue until that thread runs, as the double click
// reaches the sleeping tree thread. Event 2 ends it. The CPU it woke on tells whether
// the wake crossed CPUs (the kernel may run it where the poster was, once the poster
// sleeps).
std::atomic<int64_t> woke_at{0};
std::atomic<int> woke_on{-1};
std::atomic<pthread_t> sleeper_handle{};

void NoteWakeUps() {
  sleeper_handle.store(pthread_self());
  for (;;) {
    const rt::Event e = rt::wait_event();
    woke_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
    woke_on.store(sched_getcpu());
    if (e.number == 2) return;
    rt::post(1, 0, e.from);
  }
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point begin, Clock::time_point end) {
  return std::chrono::duration<double>(end - begin).count();
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// Until `thread` has ended and every other runtime thread sleeps on an empty queue,
// the audit entries of the last click are written, and then a while longer, as a
// person's next double click finds them. What the others sent this thread meanwhile
// (the tree's notifications) is dropped.
void SettleAsleep(rt::ThreadNo thread) {
  while (rt::is_running(thread)) std::this_thread::sleep_for(std::chrono::microseconds(20));
  rt::wait_idle();
  (void)Kevo55::store::flush_audit();
  bench::drain_own_queue();
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// This thread's next event from `sender`.
void WaitFrom(rt::ThreadNo sender) {
  while (rt::wait_event().from != sender) {
  }
}

constexpr const char* kUser = "medida";
constexpr const char* kPassword = "clave-de-medida-2026";

// A store where one user of the application may run everything.
bool SeedStore(const std::string& address) {
  sec::Contents c;
  c.schema_version = sec::kSchemaVersion;
  c.applications.push_back({"CORVENA", "Version 2.1"});
  c.groups.push_back({"ADM", ""});
  sec::UserRecord user;
  user.user.name = kUser;
  user.user.group = "ADM";
  user.user.created_at = "2026-12-25T00:00:00.000Z";
  user.password_hash = sec::make_verifier(kPassword);
  c.users.push_back(std::move(user));
  c.rules.push_back({"CORVENA", sec::Subject::everyone(), "*", sec::Effect::Allow,
                     sec::Rights::from_digits("1110")});
  sec::OpenOptions options;
  options.create = true;
  sec::Store::open(address, options)->import_contents(c, {"bench", "ordav_bench"});
  return true;
}

// Signs the user in on `address`; with "" the policy stand-in answers.
bool SignIn(benchmark::State& state, const std::string& address) {
  return bench::sign_in(state, address, "ordav_bench", kUser, kPassword);
}

// A double click in the tree until the started procedure's window is open, as a
// person meets it: the tree thread asleep, the previous procedure's thread ended.
// Each iteration also measures, in the same state of the machine, the two parts of
// the path's floor: a bare START until its thread runs, and a POST until a sleeping
// thread runs. The counters are the medians of each, in microseconds, and the
// accept's ratio to the floor (their sum); the iteration time is the accept's.
void BM_AcceptBesideItsFloor(benchmark::State& state, const std::string* store) {
  if (!SignIn(state, *store)) return;
  WatchingDisplay display;
  rt::set_display(&display);
  const rt::Procedure tree_app{"Ordav:TreeApp", &RunTreeApp, nullptr};
  rt::start(tree_app, Ordav::kStartStack);
  const int32_t tree_window = display.WaitOpened("Ordav:TreeApp", 0);
  const rt::ThreadNo sleeper =
      rt::start(rt::Procedure{"Bench:Sleeper", &NoteWakeUps, nullptr}, Ordav::kStartStack);
  const rt::Procedure running{"Bench:Running", &ReportRunning, nullptr};
  std::vector<double> accepts;
  std::vector<double> starts;
  std::vector<double> wakes;
  std::vector<double> cross_wakes;
  std::size_t crossed = 0;
  std::size_t opened_elsewhere = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  int32_t last = tree_window;
  rt::ThreadNo previous = 0;
  for (auto _ : state) {
    SettleAsleep(previous);
    const int poster_cpu = sched_getcpu();
    Clock::time_point begin = Clock::now();
    rt::post(1, 0, sleeper);
    WaitFrom(sleeper);
    wakes.push_back(Seconds(begin, Clock::time_point(Clock::duration(woke_at.load()))));
    if (woke_on.load() != poster_cpu) ++crossed;

    // The same wake with the sleeper kept off the poster's CPU: one cross-CPU wake.
    SettleAsleep(0);
    const int here = sched_getcpu();
    cpu_set_t elsewhere = allowed;
    CPU_CLR(here, &elsewhere);
    if (CPU_COUNT(&elsewhere) > 0 &&
        pthread_setaffinity_np(sleeper_handle.load(), sizeof elsewhere, &elsewhere) == 0) {
      begin = Clock::now();
      rt::post(1, 0, sleeper);
      WaitFrom(sleeper);
      if (woke_on.load() != here) {
        cross_wakes.push_back(Seconds(begin, Clock::time_point(Clock::duration(woke_at.load()))));
      }
      pthread_setaffinity_np(sleeper_handle.load(), sizeof allowed, &allowed);
    }

    SettleAsleep(0);
    begin = Clock::now();
    const rt::ThreadNo started = rt::start(running, Ordav::kStartStack);
    if (started == 0) {
      state.SkipWithError("START failed");
      break;
    }
    WaitFrom(started);
    starts.push_back(Seconds(begin, Clock::now()));

    SettleAsleep(started);
    const int display_cpu = sched_getcpu();
    begin = Clock::now();
    // Row 13: "Preparacion del Analisis".
    rt::Input accept = rt::user_input(rt::Input::Kind::Activate, Ordav::Field::LIST1, 13);
    accept.window = tree_window;
    rt::send_input(accept);
    last = display.WaitOpened("Pelun:BrwANS", last);
    const double took = Seconds(begin, Clock::now());
    accepts.push_back(took);
    state.SetIterationTime(took);
    if (display.OpenedOn() != display_cpu) ++opened_elsewhere;

    previous = display.ThreadOf(last);
    rt::Input close = rt::user_input(rt::Input::Kind::Close);
    close.window = last;
    rt::send_input(close);
    display.WaitClosed(last);
  }
  rt::post(2, 0, sleeper);
  rt::Input close = rt::user_input(rt::Input::Kind::Close);
  close.window = tree_window;
  rt::send_input(close);
  rt::join_all();
  bench::drain_own_queue();
  rt::set_display(nullptr);
  Kevo55::store::leave();

  const double accept_us = Median(accepts) * 1e6;
  const double start_us = Median(starts) * 1e6;
  const double wake_us = Median(wakes) * 1e6;
  const double cross_wake_us = Median(cross_wakes) * 1e6;
  state.counters["accept_us"] = accept_us;
  state.counters["start_us"] = start_us;
  state.counters["wake_us"] = wake_us;
  state.counters["cross_wake_us"] = cross_wake_us;
  // The floor is a bare START and one cross-CPU wake; ratio_same_cpu_wake puts the wake
  // as it happened in the accept's place instead (on this kernel mostly on the poster's
  // CPU once the poster sleeps).
  state.counters["ratio"] =
      start_us + cross_wake_us > 0 ? accept_us / (start_us + cross_wake_us) : 0;
  state.counters["ratio_same_cpu_wake"] =
      start_us + wake_us > 0 ? accept_us / (start_us + wake_us) : 0;
  // The share of the measured wakes that ran the sleeper on another CPU than the poster's.
  state.counters["wake_cross_cpu"] =
      wakes.empty() ? 0 : static_cast<double>(crossed) / static_cast<double>(wakes.size());
  // The share of the accepts whose window was opened on another CPU than the one the
  // display sent the double click from. Each of those handed over twice to a thread
  // asleep on another CPU: the double click to the tree thread, and the window from
  // the tree's CPU, where the kernel puts the started thread, back to the display.
  // ratio_two_wakes is the accept's ratio to a START with both of those wakes.
  state.counters["accept_window_elsewhere"] =
      accepts.empty() ? 0
                      : static_cast<double>(opened_elsewhere) / static_cast<double>(accepts.size());
  state.counters["ratio_two_wakes"] =
      start_us + cross_wake_us > 0 ? accept_us / (start_us + 2 * cross_wake_us) : 0;
}

const std::string kNoStore;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Places places("ordav-bench");
  if (places.folder().empty() || !SeedStore(places.sqlite())) return 1;
  benchmark::RegisterBenchmark("BM_AcceptBesideItsFloor/policy", BM_AcceptBesideItsFloor, &kNoStore)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_AcceptBesideItsFloor/store_sqlite", BM_AcceptBesideItsFloor,
                               &places.sqlite())
      ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
