// The thread registry, the event queues and the accounting behind wait_idle().
//
// Every runtime thread has a ThreadState: its queue (guarded by the state's own
// mutex) and two numbers that wait_idle() reads (guarded by the one activity
// mutex): how many of its events are queued, and whether it is busy, that is
// anything but blocked on an empty queue. Lock order is always the state's mutex,
// then the activity mutex; the trace lock may be taken under the state's mutex.
// The annotations (runtime/mutex.h) let clang's analysis hold the code to this.
#include "runtime/thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/internal.h"
#include "runtime/mutex.h"
#include "runtime/trace.h"

namespace rt {

namespace {

// Constant-initialised and with nothing to destroy, so it is there for any thread
// at any time, static destructors included.
constinit Mutex activity_mutex;

struct ThreadState {
  ThreadNo number = 0;
  std::string procedure;

  Mutex mutex;
  std::condition_variable arrived;
  std::deque<Event> events ORDAV_GUARDED_BY(mutex);
  bool ended ORDAV_GUARDED_BY(mutex) = false;
  std::function<void()> wakeup ORDAV_GUARDED_BY(mutex);

  long queued ORDAV_GUARDED_BY(activity_mutex) = 0;
  bool busy ORDAV_GUARDED_BY(activity_mutex) = true;
};

// The sum over all threads of queued events plus busy threads plus STARTs on their
// way. wait_idle() returns when that sum, less the caller's own share, is zero.
struct Activity {
  std::condition_variable settled;
  long unsettled ORDAV_GUARDED_BY(activity_mutex) = 0;
};

struct Started {
  pthread_t handle{};
  bool ended = false;
};

struct Registry {
  Mutex mutex;
  // Running, thread 1 included.
  std::map<ThreadNo, std::shared_ptr<ThreadState>> threads ORDAV_GUARDED_BY(mutex);
  // STARTed, not yet joined.
  std::map<ThreadNo, Started> unjoined ORDAV_GUARDED_BY(mutex);
  ThreadNo next ORDAV_GUARDED_BY(mutex) = 2;
  std::function<bool(const Procedure&)> start_failure ORDAV_GUARDED_BY(mutex);
};

// These live as long as the process: runtime threads may still post while static
// destructors run at exit.
Activity& activity() {
  static auto* a = new Activity;
  return *a;
}
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}
// STARTs run one at a time, so a number is committed only once its thread exists.
constinit Mutex start_mutex;

thread_local ThreadState* tls_state = nullptr;

// Thread 1: whoever loads the runtime. It never ends as far as the registry knows.
[[maybe_unused]] const bool first_thread_registered = [] {
  auto state = std::make_shared<ThreadState>();
  state->number = 1;
  {
    Lock lock(activity_mutex);
    activity().unsettled += 1;  // busy: it runs the host, not an event wait
  }
  tls_state = state.get();
  Registry& r = registry();
  Lock lock(r.mutex);
  r.threads.emplace(1, std::move(state));
  return true;
}();

std::shared_ptr<ThreadState> find_thread(ThreadNo number) {
  Registry& r = registry();
  Lock lock(r.mutex);
  auto it = r.threads.find(number);
  return it == r.threads.end() ? nullptr : it->second;
}

// Queues `event` for `number` and wakes it. `before(dropped)` runs first, under the
// target's lock, so a trace record it emits precedes anything the target does with
// the event; `dropped` says the target has ended or never existed.
template <class Before>
void send(ThreadNo number, Event event, Before before) {
  std::shared_ptr<ThreadState> target = find_thread(number);
  if (!target) {
    before(true);
    return;
  }
  std::function<void()> wakeup;
  {
    Lock lock(target->mutex);
    if (target->ended) {
      before(true);
      return;
    }
    before(false);
    {
      Lock a(activity_mutex);
      ++target->queued;
      ++activity().unsettled;
    }
    target->events.push_back(std::move(event));
    wakeup = target->wakeup;
  }
  target->arrived.notify_one();
  if (wakeup) wakeup();
}

// With an event queued: takes it, and the thread is busy again.
Event take_front(ThreadState& state) ORDAV_REQUIRES(state.mutex) {
  Event e = std::move(state.events.front());
  state.events.pop_front();
  Activity& a = activity();
  Lock lock(activity_mutex);
  --state.queued;
  --a.unsettled;
  if (!state.busy) {
    state.busy = true;
    ++a.unsettled;
  }
  return e;
}

// With the queue empty: the thread is about to block.
void become_idle(ThreadState& state) ORDAV_REQUIRES(state.mutex) {
  Activity& a = activity();
  Lock lock(activity_mutex);
  if (state.busy) {
    state.busy = false;
    --a.unsettled;
    a.settled.notify_all();
  }
}

void start_in_flight(long delta) {
  Activity& a = activity();
  Lock lock(activity_mutex);
  a.unsettled += delta;
  if (delta < 0) a.settled.notify_all();
}

// The end of a thread as far as anyone can see: later posts are dropped, pending
// events are thrown away and wait_idle() stops counting it.
void retire(ThreadState& state) {
  {
    Lock lock(state.mutex);
    state.ended = true;
    state.events.clear();
    state.wakeup = nullptr;
    Activity& a = activity();
    Lock al(activity_mutex);
    a.unsettled -= state.queued + (state.busy ? 1 : 0);
    state.queued = 0;
    state.busy = false;
    a.settled.notify_all();
  }
  Registry& r = registry();
  Lock lock(r.mutex);
  r.threads.erase(state.number);
  auto it = r.unjoined.find(state.number);
  if (it != r.unjoined.end()) it->second.ended = true;
}

// Threads that have ended but still hold their stacks until joined. Only those
// already gone from the kernel are joined here: a thread that retired a moment ago
// may still be unwinding its exit, and START must not wait for it (join_all does).
void reap_ended() {
  Registry& r = registry();
  Lock lock(r.mutex);
  for (auto it = r.unjoined.begin(); it != r.unjoined.end();) {
    if (it->second.ended && pthread_tryjoin_np(it->second.handle, nullptr) == 0) {
      it = r.unjoined.erase(it);
    } else {
      ++it;
    }
  }
}

// Handed from start() to the new thread. The new thread waits at the gate until
// start() has registered it and traced the start.
struct StartData {
  Procedure procedure;
  std::optional<std::string> parameter;
  std::shared_ptr<ThreadState> state;
  Mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open ORDAV_GUARDED_BY(gate_mutex) = false;
};

void report_fault(ThreadNo number, const char* what) {
  std::fprintf(stderr, "ordav runtime: thread %d ended by an exception: %s\n",
               static_cast<int>(number), what);
}

// An exception must not take the process down from a procedure's thread: it is
// reported and the thread ends the ordinary way. The forced unwind of pthread_exit
// must go on, and catching it binds a reference to an object that does not exist,
// which the undefined-behaviour sanitizer would report: that check is off here.
__attribute__((no_sanitize("null"))) void run_procedure(const StartData& data, ThreadNo number) {
  try {
    detail::run_thread_start_hooks();
    const Procedure& p = data.procedure;
    if (p.with_parameter != nullptr) {
      p.with_parameter(data.parameter ? data.parameter->c_str() : "");
    } else {
      p.plain();
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    report_fault(number, e.what());
  } catch (...) {
    report_fault(number, "unknown exception");
  }
}

void* thread_main(void* raw) {
  std::shared_ptr<StartData> data = std::move(*static_cast<std::shared_ptr<StartData>*>(raw));
  delete static_cast<std::shared_ptr<StartData>*>(raw);
  {
    Lock lock(data->gate_mutex);
    while (!data->gate_open) lock.wait(data->gate_cv);
  }
  std::shared_ptr<ThreadState> state = data->state;
  tls_state = state.get();
  const std::string thread_name = "ordav-" + std::to_string(state->number);
  pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());

  // However the procedure ends, the thread-end hooks run and the thread retires,
  // so nobody waits for it for ever; this runs during a pthread_exit unwind too.
  struct Teardown {
    ThreadState& state;
    ~Teardown() {
      try {
        detail::run_thread_end_hooks();
      } catch (...) {
        report_fault(state.number, "exception in a thread-end hook");
      }
      retire(state);
      tls_state = nullptr;
    }
  } teardown{*state};

  run_procedure(*data, state->number);
  return nullptr;
}

void trace_start(const Procedure& procedure, ThreadNo number, ThreadNo from,
                 std::size_t stack_bytes, const std::optional<std::string>& parameter) {
  if (!trace::enabled()) return;
  trace::Record r;
  r["event"] = "start";
  r["procedure"] = procedure.name != nullptr ? procedure.name : "";
  r["thread"] = number;
  r["from"] = from;
  r["stack"] = stack_bytes;
  if (parameter) {
    r["parameter"] = *parameter;
  } else {
    r["parameter"] = nullptr;
  }
  trace::emit(r);
}

}  // namespace

ThreadNo start(const Procedure& procedure, std::size_t stack_bytes,
               std::optional<std::string> parameter) {
  reap_ended();
  const ThreadNo from = this_thread();
  Lock serial(start_mutex);
  start_in_flight(+1);

  std::function<bool(const Procedure&)> should_fail;
  ThreadNo number = 0;
  {
    Registry& r = registry();
    Lock lock(r.mutex);
    should_fail = r.start_failure;
    number = r.next;
  }
  bool failed = procedure.plain == nullptr && procedure.with_parameter == nullptr;
  if (!failed && should_fail) failed = should_fail(procedure);

  auto data = std::make_shared<StartData>();
  data->procedure = procedure;
  data->parameter = std::move(parameter);
  data->state = std::make_shared<ThreadState>();
  data->state->number = number;
  data->state->procedure = procedure.name != nullptr ? procedure.name : "";

  pthread_t handle{};
  if (!failed) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    auto* handoff = new std::shared_ptr<StartData>(data);
    if (pthread_attr_setstacksize(&attr, effective_stack(stack_bytes)) != 0 ||
        pthread_create(&handle, &attr, thread_main, handoff) != 0) {
      delete handoff;
      failed = true;
    }
    pthread_attr_destroy(&attr);
  }
  if (failed) {
    trace_start(procedure, 0, from, stack_bytes, data->parameter);
    start_in_flight(-1);
    return 0;
  }

  {
    Registry& r = registry();
    Lock lock(r.mutex);
    r.next = number + 1;
    r.threads.emplace(number, data->state);
    r.unjoined.emplace(number, Started{handle, false});
  }
  {
    // The new thread counts as busy from here; the START stays in flight until traced.
    Lock lock(activity_mutex);
    activity().unsettled += 1;
  }
  trace_start(procedure, number, from, stack_bytes, data->parameter);
  start_in_flight(-1);
  {
    Lock lock(data->gate_mutex);
    data->gate_open = true;
  }
  data->gate_cv.notify_one();
  return number;
}

void give_way() { sched_yield(); }

ThreadNo this_thread() { return tls_state != nullptr ? tls_state->number : 0; }

bool is_running(ThreadNo thread) {
  std::shared_ptr<ThreadState> s = find_thread(thread);
  if (!s) return false;
  Lock lock(s->mutex);
  return !s->ended;
}

void post(int32_t event, int32_t field, ThreadNo thread) {
  const ThreadNo from = this_thread();
  const bool traced = !(from == thread && field != 0);
  Event e;
  e.number = event;
  e.field = field;
  e.from = from;
  send(thread, std::move(e), [&](bool dropped) {
    if (!traced || !trace::enabled()) return;
    trace::Record r;
    r["event"] = "post";
    r["number"] = event;
    r["from"] = from;
    r["to"] = thread;
    if (field != 0) r["field"] = field;
    if (dropped) r["dropped"] = true;
    trace::emit(r);
  });
}

void notify(int32_t code, ThreadNo thread, int32_t parameter) {
  const ThreadNo from = this_thread();
  Event e;
  e.number = ev::Notify;
  e.from = from;
  e.notify_code = code;
  e.notify_parameter = parameter;
  send(thread, std::move(e), [&](bool dropped) {
    if (!trace::enabled()) return;
    trace::Record r;
    r["event"] = "notify";
    r["from"] = from;
    r["to"] = thread;
    r["code"] = code;
    r["parameter"] = parameter;
    if (dropped) r["dropped"] = true;
    trace::emit(r);
  });
}

void deliver(ThreadNo thread, Event event) {
  send(thread, std::move(event), [](bool) {});
}

bool has_pending(int32_t event) {
  ThreadState* s = tls_state;
  if (s == nullptr) return false;
  Lock lock(s->mutex);
  for (const Event& e : s->events) {
    if (e.number == event) return true;
  }
  return false;
}

Event wait_event() {
  ThreadState* s = tls_state;
  if (s == nullptr) return Event{};  // a thread the runtime does not know has no queue
  Lock lock(s->mutex);
  if (s->events.empty()) {
    become_idle(*s);
    while (s->events.empty()) lock.wait(s->arrived);
  }
  return take_front(*s);
}

std::optional<Event> poll_event() {
  ThreadState* s = tls_state;
  if (s == nullptr) return std::nullopt;
  Lock lock(s->mutex);
  if (s->events.empty()) return std::nullopt;
  return take_front(*s);
}

void wait_idle() {
  Activity& a = activity();
  ThreadState* self = tls_state;
  Lock lock(activity_mutex);
  for (;;) {
    const long own = self != nullptr ? self->queued + (self->busy ? 1 : 0) : 0;
    if (a.unsettled - own == 0) return;
    lock.wait(a.settled);
  }
}

void join_all() {
  const ThreadNo self = this_thread();
  for (;;) {
    std::vector<pthread_t> handles;
    {
      Registry& r = registry();
      Lock lock(r.mutex);
      for (auto it = r.unjoined.begin(); it != r.unjoined.end();) {
        if (it->first == self) {
          ++it;
          continue;
        }
        handles.push_back(it->second.handle);
        it = r.unjoined.erase(it);
      }
    }
    if (handles.empty()) return;
    for (pthread_t h : handles) pthread_join(h, nullptr);
  }
}

std::vector<ThreadNo> running_threads() {
  Registry& r = registry();
  Lock lock(r.mutex);
  std::vector<ThreadNo> out;
  for (const auto& [number, state] : r.threads) {
    if (number != 1) out.push_back(number);
  }
  return out;
}

namespace detail {

std::string thread_procedure(ThreadNo thread) {
  std::shared_ptr<ThreadState> s = find_thread(thread);
  return s ? s->procedure : std::string();
}

void set_thread_wakeup(ThreadNo thread, std::function<void()> wakeup) {
  std::shared_ptr<ThreadState> s = find_thread(thread);
  if (!s) return;
  Lock lock(s->mutex);
  if (!s->ended) s->wakeup = std::move(wakeup);
}

}  // namespace detail

namespace testing {
void set_start_failure(std::function<bool(const Procedure&)> should_fail) {
  Registry& r = registry();
  Lock lock(r.mutex);
  r.start_failure = std::move(should_fail);
}
}  // namespace testing

}  // namespace rt
