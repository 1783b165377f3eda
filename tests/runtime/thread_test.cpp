/*
 * Starts real threads through the runtime and checks their numbers, stacks, parameters, event
 * queues, module hooks and the trace records they leave. Most tests run kLoop on a started thread,
 * post events to it from thread 1 and let g_on_event handle them there. rt::wait_idle() or
 * rt::join_all() comes before the results are read, which is what takes the place of sleeps and
 * fixes the order of what is compared. State shared with procedures is global, since a procedure
 * is a plain function pointer and cannot capture.
 */
#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interfaces/panel.h"
#include "runtime/module_header.h"
#include "runtime/trace.h"

namespace {

using rt::trace::Record;

// Procedures are plain function pointers, so what a test's threads do is set here
// before they start (thread creation orders the write before their reads).
std::function<void(const rt::Event&)> g_on_event;
constexpr int32_t kStop = 9000;

// The event loop of a test thread: hands every event to g_on_event until kStop.
void event_loop() {
  // kStop is tested before the handler is called, so a handler never sees it and ending a loop
  // needs no help from the test. With no handler set, events are taken off the queue and dropped.
  for (;;) {
    const rt::Event e = rt::wait_event();
    if (e.number == kStop) return;
    if (g_on_event) g_on_event(e);
  }
}
constexpr rt::Procedure kLoop{"Test:Loop", &event_loop, nullptr};

void drain_own_queue() {
  while (rt::poll_event()) {
  }
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { drain_own_queue(); }
  // The order matters. Handlers may refer to locals of a test body that has already returned, so
  // the threads are stopped by kStop, which no handler sees, and joined before g_on_event is
  // cleared; clearing it earlier would race with a loop still reading it. The last drain drops
  // what the threads posted back to thread 1 on their way out.
  void TearDown() override {
    for (rt::ThreadNo t : rt::running_threads()) rt::post(kStop, 0, t);
    rt::join_all();
    g_on_event = nullptr;
    rt::testing::set_start_failure(nullptr);
    drain_own_queue();
  }
  rt::trace::Recorder recorder;
};

TEST_F(ThreadTest, FirstThreadIsOneAndStrangersAreZero) {
  EXPECT_EQ(rt::this_thread(), 1);
  EXPECT_TRUE(rt::is_running(1));
  // Starts at -1, so that the 0 checked below can only have come from the call on the foreign
  // thread.
  rt::ThreadNo seen = -1;
  std::thread stranger([&] { seen = rt::this_thread(); });
  stranger.join();
  EXPECT_EQ(seen, 0);
  EXPECT_FALSE(rt::is_running(0));
}

TEST_F(ThreadTest, NumbersFollowInOrderAndAFailedStartBurnsNone) {
  const rt::ThreadNo a = rt::start(kLoop, Ordav::kStartStack);
  const rt::ThreadNo b = rt::start(kLoop, Ordav::kStartStack);
  // Only a lower bound is checked, because earlier tests in the same process have used up numbers;
  // later ones are compared relative to a.
  ASSERT_GE(a, 2);
  EXPECT_EQ(b, a + 1);

  // The predicate picks by name which starts are to fail. It must be removed again before the
  // starts below that have to succeed.
  rt::testing::set_start_failure(
      [](const rt::Procedure& p) { return std::string(p.name) == "Test:Loop"; });
  EXPECT_EQ(rt::start(kLoop, Ordav::kStartStack), 0);
  rt::testing::set_start_failure(nullptr);
  // A procedure with no entry point cannot run either.
  EXPECT_EQ(rt::start(rt::Procedure{"Test:Nothing", nullptr, nullptr}, Ordav::kStartStack), 0);

  const rt::ThreadNo c = rt::start(kLoop, Ordav::kStartStack);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(rt::running_threads(), (std::vector<rt::ThreadNo>{a, b, c}));

  // An ended thread's number is not handed out again.
  rt::post(kStop, 0, a);
  rt::wait_idle();
  EXPECT_FALSE(rt::is_running(a));
  EXPECT_EQ(rt::start(kLoop, Ordav::kStartStack), c + 1);

  const auto starts = recorder.of("start");
  // Six records: a, b, the two failed starts, c and the thread started after a ended. The failures
  // sit at index 2 and 3 and carry thread 0, the value rt::start returned for them.
  ASSERT_EQ(starts.size(), 6u);
  EXPECT_EQ(starts[0], Record::parse(R"({"event":"start","procedure":"Test:Loop","thread":)" +
                                     std::to_string(a) + R"(,"from":1,"stack":)" +
                                     std::to_string(Ordav::kStartStack) + R"(,"parameter":null})"));
  EXPECT_EQ(starts[2]["thread"], 0);
  EXPECT_EQ(starts[3]["thread"], 0);
  EXPECT_EQ(starts[3]["procedure"], "Test:Nothing");
}

std::atomic<std::size_t> g_stack_seen{0};
// Runs on the started thread, so pthread_self() there names the thread whose stack is in question.
// If the attributes cannot be read the size stays 0, which falls short of the 8 MiB case and fails
// the test instead of passing unnoticed.
void measure_stack() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  g_stack_seen = size;
}

TEST_F(ThreadTest, StackIsRaisedToTheFloorButNeverLowered) {
  // 8 << 20 is 8388608 bytes, or 8 MiB: a request above the floor, which must come through
  // unchanged, while kStartStack is raised to the floor.
  const std::size_t big = std::size_t{8} << 20;
  for (std::size_t requested : {Ordav::kStartStack, big}) {
    // Reset for each request, so that the size measured in the first round cannot pass for the
    // second.
    g_stack_seen = 0;
    ASSERT_NE(rt::start(rt::Procedure{"Test:Stack", &measure_stack, nullptr}, requested), 0);
    rt::join_all();
    EXPECT_GE(g_stack_seen.load(), rt::effective_stack(requested)) << requested;
  }
  EXPECT_EQ(rt::effective_stack(Ordav::kStartStack), rt::kStackFloor);
  EXPECT_EQ(rt::effective_stack(big), big);
}

std::mutex g_param_mutex;
std::vector<std::string> g_params;
void take_parameter(const char* p) {
  std::lock_guard lock(g_param_mutex);
  // Stores a copy of the text, so the list does not depend on how long the pointer stays valid
  // after the procedure returns.
  g_params.emplace_back(p);
}

TEST_F(ThreadTest, ParameterReachesTheProcedureAndTheTrace) {
  g_params.clear();
  const rt::Procedure proc{"Test:WithParameter", nullptr, &take_parameter};
  ASSERT_NE(rt::start(proc, Ordav::kStartStack, "Ordav:TreeApp"), 0);
  rt::join_all();
  // Without a parameter the procedure receives an empty string, while the trace record has null.
  // Joining after each start fixes the order of the two entries in g_params.
  ASSERT_NE(rt::start(proc, Ordav::kStartStack), 0);
  rt::join_all();
  EXPECT_EQ(g_params, (std::vector<std::string>{"Ordav:TreeApp", ""}));
  const auto starts = recorder.of("start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["parameter"], "Ordav:TreeApp");
  EXPECT_TRUE(starts[1]["parameter"].is_null());
}

// The start record comes before anything the new thread does, however fast it is.
void post_at_once() { rt::post(77, 0, 1); }

TEST_F(ThreadTest, StartIsTracedBeforeTheNewThreadRuns) {
  // Repeated because the order is a race between the starter and the new thread: a start record
  // written too late might still come first in a single run.
  for (int i = 0; i < 20; ++i) {
    recorder.clear();
    const rt::ThreadNo t = rt::start(rt::Procedure{"Test:Eager", &post_at_once, nullptr}, 0);
    rt::join_all();
    const auto all = recorder.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["event"], "start");
    EXPECT_EQ(all[1]["event"], "post");
    EXPECT_EQ(all[1]["from"], t);
  }
}

TEST_F(ThreadTest, PostAndNotifyCarryTheirValuesAndAreTraced) {
  std::mutex m;
  std::vector<rt::Event> got;
  g_on_event = [&](const rt::Event& e) {
    std::lock_guard lock(m);
    got.push_back(e);
  };
  // The handler is set before this start, as the loop reads g_on_event without a lock.
  const rt::ThreadNo t = rt::start(kLoop, Ordav::kStartStack);
  rt::post(0x400, 0, t);
  rt::post(2, 7, t);
  rt::notify(2, t, 42);
  rt::wait_idle();

  // After wait_idle() the three events have been handled, so the list can be read here without
  // taking the mutex.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].number, 0x400);
  EXPECT_EQ(got[0].field, 0);
  EXPECT_EQ(got[0].from, 1);
  EXPECT_EQ(got[1].field, 7);
  EXPECT_EQ(got[2].number, rt::ev::Notify);
  EXPECT_EQ(got[2].from, 1);
  EXPECT_EQ(got[2].notify_code, 2);
  EXPECT_EQ(got[2].notify_parameter, 42);

  const std::string to = std::to_string(t);
  const auto posts = recorder.of("post");
  ASSERT_EQ(posts.size(), 2u);
  // 0x400 appears as 1024. A field of 0 means the window itself and is left out of the record; the
  // next one, posted to field 7, has it.
  EXPECT_EQ(posts[0], Record::parse(R"({"event":"post","number":1024,"from":1,"to":)" + to + "}"));
  EXPECT_EQ(posts[1],
            Record::parse(R"({"event":"post","number":2,"from":1,"to":)" + to + R"(,"field":7})"));
  EXPECT_EQ(recorder.of("notify").at(0), Record::parse(R"({"event":"notify","from":1,"to":)" + to +
                                                       R"(,"code":2,"parameter":42})"));
}

TEST_F(ThreadTest, PostToAThreadThatIsGoneIsDroppedAndSaysSo) {
  const rt::ThreadNo t = rt::start(kLoop, Ordav::kStartStack);
  rt::post(kStop, 0, t);
  rt::join_all();
  recorder.clear();

  rt::post(5, 3, t);        // ended
  rt::post(5, 0, 1000000);  // never existed
  rt::notify(1, t, 0);
  // Delivering to an ended thread is harmless and adds no post record, so the count below stays at
  // the two posts.
  rt::deliver(t, rt::Event{});

  const auto posts = recorder.of("post");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["dropped"], true);
  EXPECT_EQ(posts[0]["field"], 3);
  EXPECT_EQ(posts[1]["dropped"], true);
  EXPECT_EQ(recorder.of("notify").at(0)["dropped"], true);
}

TEST_F(ThreadTest, PostToOwnControlIsNotTracedAndDeliverNeverIs) {
  // A nonzero field on the poster's own thread is a control of its own and leaves no record; the
  // same number posted to field 0 further down does. All three events are queued in call order,
  // traced or not.
  rt::post(1, 3, 1);
  rt::Event two;
  two.number = 2;
  rt::deliver(1, two);
  EXPECT_TRUE(recorder.all().empty());
  rt::post(1, 0, 1);  // to the own window itself: a boundary the trace shows
  EXPECT_EQ(recorder.of("post").size(), 1u);
  std::vector<int32_t> numbers;
  while (auto e = rt::poll_event()) numbers.push_back(e->number);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 1}));
}

// A ball passed between two threads, each pass handled before the next is posted
// and the last pass starting a thread that reports to thread 1. wait_idle() must
// see the whole rally, START included, without any sleep.
std::atomic<int> g_passes{0};
std::atomic<rt::ThreadNo> g_peer_a{0}, g_peer_b{0};
void report_to_first() { rt::post(55, 0, 1); }

TEST_F(ThreadTest, WaitIdleWaitsForEverythingThatHandlingPostsInTurn) {
  for (int round = 0; round < 10; ++round) {
    g_passes = 0;
    // Replacing the handler in each round is possible only because join_all() at the end of the
    // round before left no loop running that could read it.
    g_on_event = [](const rt::Event& e) {
      if (e.number != 1) return;
      ++g_passes;
      const rt::ThreadNo me = rt::this_thread();
      const rt::ThreadNo other = me == g_peer_a ? g_peer_b.load() : g_peer_a.load();
      if (e.field > 0) {
        rt::post(1, e.field - 1, other);
      } else {
        rt::start(rt::Procedure{"Test:Report", &report_to_first, nullptr}, Ordav::kStartStack);
      }
    };
    g_peer_a = rt::start(kLoop, Ordav::kStartStack);
    g_peer_b = rt::start(kLoop, Ordav::kStartStack);
    // Both peer numbers are stored before this first post, so a handler that looks up the other
    // side finds it set. The field counts down from 40 to 0, which makes 41 passes, and the pass
    // with 0 starts the reporting thread.
    rt::post(1, 40, g_peer_a);
    rt::wait_idle();
    EXPECT_EQ(g_passes.load(), 41);
    // Polls without waiting: wait_idle() must not have returned before the reporting thread had
    // posted its 55.
    const auto report = rt::poll_event();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->number, 55);
    rt::post(kStop, 0, g_peer_a);
    rt::post(kStop, 0, g_peer_b);
    rt::join_all();
  }
}

TEST_F(ThreadTest, WaitIdleIgnoresTheCallersOwnQueue) {
  rt::post(3, 0, 1);
  rt::wait_idle();  // would never return if thread 1's pending event counted
  EXPECT_TRUE(rt::poll_event().has_value());
}

void throws() { throw std::runtime_error("procedure failed"); }
// Ends the thread without returning to whatever called the procedure, so the runtime's bookkeeping
// cannot rely on a normal return.
void exits() { pthread_exit(nullptr); }

TEST_F(ThreadTest, AProcedureThatThrowsOrExitsStillEndsItsThread) {
  for (auto fn : {&throws, &exits}) {
    const rt::ThreadNo t = rt::start(rt::Procedure{"Test:Abrupt", fn, nullptr}, Ordav::kStartStack);
    ASSERT_NE(t, 0);
    rt::join_all();
    EXPECT_FALSE(rt::is_running(t));
    rt::wait_idle();  // would hang if the thread still counted as busy
    rt::post(1, 0, t);
    EXPECT_EQ(recorder.of("post").back()["dropped"], true);
  }
}

// Module hooks, recorded as "<hook>@<thread>".
std::mutex g_hook_mutex;
std::vector<std::string> g_hooks;
void note(const char* what) {
  std::lock_guard lock(g_hook_mutex);
  g_hooks.push_back(std::string(what) + "@" + std::to_string(rt::this_thread()));
}
// The hooks stand in the order load, unload, thread start, thread end, as the recorded names show.
const rt::ModuleHeader kModule{"TestModule", [] { note("load"); }, [] { note("unload"); },
                               [] { note("start"); }, [] { note("end"); }};
void body() { note("body"); }

std::vector<std::string> take_hooks() {
  std::lock_guard lock(g_hook_mutex);
  // Hands the list over and leaves it empty under one lock, so each check sees only what was
  // recorded since the one before.
  return std::exchange(g_hooks, {});
}

TEST_F(ThreadTest, ModuleHooksRunOnEveryThreadWhileAttached) {
  const rt::Procedure proc{"Test:Body", &body, nullptr};
  const rt::ThreadNo before =
      rt::start(kLoop, Ordav::kStartStack);  // running before the module attaches
  // Lets the first thread get through its start and into its loop before the module attaches;
  // otherwise it could still meet the thread-start hook, and the end hook would then be due as
  // well.
  rt::wait_idle();

  rt::module_entry(kModule, rt::reason::Load);
  rt::module_entry(kModule, rt::reason::Load);  // a second Load changes nothing
  // Attaching runs the thread-start hook on the calling thread before the load hook, and detaching
  // mirrors it: unload first, then thread end.
  EXPECT_EQ(take_hooks(), (std::vector<std::string>{"start@1", "load@1"}));
  const auto attached = rt::attached_modules();
  // Counted by name rather than by list size, since other modules may be attached in the same
  // program.
  EXPECT_EQ(std::count(attached.begin(), attached.end(), "TestModule"), 1);

  const rt::ThreadNo t = rt::start(proc, Ordav::kStartStack);
  rt::post(kStop, 0, before);  // its thread-end hook must not run: it never saw the start
  rt::join_all();
  const std::string n = std::to_string(t);
  EXPECT_EQ(take_hooks(), (std::vector<std::string>{"start@" + n, "body@" + n, "end@" + n}));

  rt::module_entry(kModule, 99);  // unknown reasons are ignored
  rt::module_entry(kModule, rt::reason::Unload);
  EXPECT_EQ(take_hooks(), (std::vector<std::string>{"unload@1", "end@1"}));
  const auto left = rt::attached_modules();
  EXPECT_EQ(std::count(left.begin(), left.end(), "TestModule"), 0);

  rt::start(proc, Ordav::kStartStack);
  rt::join_all();
  EXPECT_EQ(take_hooks().size(), 1u);  // the body only

  const auto loads = recorder.of("load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], Record::parse(R"({"event":"load","module":"TestModule"})"));
  EXPECT_EQ(recorder.of("unload").at(0)["module"], "TestModule");
}

}  // namespace
