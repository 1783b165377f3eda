// What the window runtime's own machinery costs, each beside the bare thing it is
// built on: queue operations over a tree-sized and a large queue; a POST round trip
// between two runtime threads beside a condition-variable ping-pong; START until the
// new thread runs beside pthread_create until the new thread runs.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "bench/beside_floor.h"
#include "interfaces/qprc.h"
#include "runtime/queue.h"
#include "runtime/thread.h"

namespace {

using Ordav::QPRC;
using Ordav::TreeQueue;

void fill(TreeQueue& q, int64_t rows) {
  q.free();
  for (int64_t i = 0; i < rows; ++i) {
    q.buffer().TEXTO = "Preparacion del Analisis";
    // Keys spread without order, so a sort has work to do.
    q.buffer().LEVEL = static_cast<int32_t>((i * 7919) % 97);
    q.add();
  }
}

void BM_QueueAdd(benchmark::State& state) {
  TreeQueue q;
  for (auto _ : state) {
    fill(q, state.range(0));
    benchmark::DoNotOptimize(q.records());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueueAdd)->Arg(21)->Arg(1000);

// `work` on every record in turn of a queue of range(0) records, once an iteration.
template <class Work>
void each_record(benchmark::State& state, Work work) {
  TreeQueue q;
  fill(q, state.range(0));
  for (auto _ : state) {
    for (int32_t i = 1; i <= q.records(); ++i) work(q, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_QueueGet(benchmark::State& state) {
  each_record(state, [](TreeQueue& q, int32_t i) {
    q.get(i);
    benchmark::DoNotOptimize(q.buffer().LEVEL);
  });
}
BENCHMARK(BM_QueueGet)->Arg(21)->Arg(1000);

void BM_QueueGetPut(benchmark::State& state) {
  each_record(state, [](TreeQueue& q, int32_t i) {
    q.get(i);
    q.buffer().LEVEL = -q.buffer().LEVEL;
    q.put();
  });
}
BENCHMARK(BM_QueueGetPut)->Arg(21)->Arg(1000);

// Alternating directions keeps every pass a full reordering without refilling.
void BM_QueueSort(benchmark::State& state) {
  TreeQueue q;
  fill(q, state.range(0));
  bool up = true;
  for (auto _ : state) {
    if (up) {
      q.sort([](const QPRC& r) { return r.LEVEL; });
    } else {
      q.sort([](const QPRC& r) { return -r.LEVEL; });
    }
    up = !up;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueueSort)->Arg(21)->Arg(1000);

// Registering N entries in a shared-variables-sized record, kept in thread order:
// an add followed by a sort of the whole queue each time, against an add in order.
// Thread numbers come in rising, as START hands them out, with a few out of turn.
struct SharedEntry {
  char text[317];
  int32_t thread;
  double mark;
  char value[256];
};
int32_t ThreadOf(const SharedEntry& e) { return e.thread; }

template <bool kInOrder>
void BM_RegisterInThreadOrder(benchmark::State& state) {
  for (auto _ : state) {
    rt::Queue<SharedEntry> q;
    for (int32_t i = 0; i < state.range(0); ++i) {
      q.buffer().thread = i % 16 == 15 ? i / 2 : i + 2;
      if constexpr (kInOrder) {
        q.add_in_order(ThreadOf);
      } else {
        q.add();
        q.sort(ThreadOf);
      }
    }
    benchmark::DoNotOptimize(q.rows().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegisterInThreadOrder<false>)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterInThreadOrder<true>)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// --- POST round trip -------------------------------------------------------------

constexpr int32_t kPing = 1;
constexpr int32_t kQuit = 2;

void echo() {
  for (;;) {
    const rt::Event e = rt::wait_event();
    if (e.number == kQuit) return;
    rt::post(kPing, 0, e.from);
  }
}

// The benchmark's own thread is the runtime's thread 1: it loaded the runtime.
void BM_PostRoundTrip(benchmark::State& state) {
  const rt::ThreadNo peer = rt::start(rt::Procedure{"Bench:Echo", &echo, nullptr}, 0);
  if (peer == 0) {
    state.SkipWithError("START failed");
    return;
  }
  for (auto _ : state) {
    rt::post(kPing, 0, peer);
    benchmark::DoNotOptimize(rt::wait_event());
  }
  rt::post(kQuit, 0, peer);
  rt::join_all();
}
BENCHMARK(BM_PostRoundTrip)->UseRealTime();

void BM_CondvarPingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int64_t sent = 0, answered = 0;
  bool quit = false;
  std::thread peer([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return quit || sent > answered; });
      if (quit) return;
      answered = sent;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(m);
    ++sent;
    cv.notify_all();
    cv.wait(lock, [&] { return answered == sent; });
  }
  {
    std::lock_guard lock(m);
    quit = true;
  }
  cv.notify_all();
  peer.join();
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

// --- START until running -----------------------------------------------------------

void report_running() { rt::post(kPing, 0, 1); }

void BM_StartToRunning(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (rt::start(rt::Procedure{"Bench:Running", &report_running, nullptr}, 25000) == 0) {
      state.SkipWithError("START failed");
      return;
    }
    rt::wait_event();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    rt::join_all();
  }
}
BENCHMARK(BM_StartToRunning)->UseManualTime();

struct Flag {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
};

void* raise_flag(void* raw) {
  auto* f = static_cast<Flag*>(raw);
  {
    std::lock_guard lock(f->m);
    f->set = true;
  }
  f->cv.notify_one();
  return nullptr;
}

void BM_PthreadCreateToRunning(benchmark::State& state) {
  for (auto _ : state) {
    Flag flag;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, rt::effective_stack(25000));
    pthread_t h;
    const auto t0 = std::chrono::steady_clock::now();
    if (pthread_create(&h, &attr, raise_flag, &flag) != 0) {
      state.SkipWithError("pthread_create failed");
      return;
    }
    {
      std::unique_lock lock(flag.m);
      flag.cv.wait(lock, [&] { return flag.set; });
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    pthread_join(h, nullptr);
    pthread_attr_destroy(&attr);
  }
}
BENCHMARK(BM_PthreadCreateToRunning)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::BesideFloor reporter;
  reporter.run("The runtime beside what it is built on (medians)");
  struct Pair {
    const char* what;
    std::string ours, floor;
  };
  const Pair pairs[] = {
      {"POST round trip beside a condition variable", "BM_PostRoundTrip/real_time",
       "BM_CondvarPingPong/real_time"},
      {"START until running beside pthread_create", "BM_StartToRunning/manual_time",
       "BM_PthreadCreateToRunning/manual_time"},
      {"registering 1000 in order beside add and sort", "BM_RegisterInThreadOrder<true>/1000",
       "BM_RegisterInThreadOrder<false>/1000"},
      {"registering 4000 in order beside add and sort", "BM_RegisterInThreadOrder<true>/4000",
       "BM_RegisterInThreadOrder<false>/4000"},
  };
  for (const Pair& p : pairs) reporter.compare(p.what, p.ours, p.floor, 0);
  return 0;
}
