/*
 * Runs a window manager over a real window and checks which event methods get called, in what
 * order, and what response and level come back. RunningWindow starts a runtime thread whose body
 * builds the window and a RecordingManager, opens the window from the manager's Init and stays in
 * Run until the loop ends. The test's thread sends input, waits for the runtime to go idle and
 * then empties the shared call log; two promises carry the window's id and the final outcome back
 * to it. The later tests call a manager directly on their own thread, without an event loop.
 */
#include "classlib/window_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classlib/toolbar_class.h"
#include "classlib/translator_class.h"
#include "runtime/display.h"
#include "runtime/event.h"
#include "runtime/queue.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "runtime/window.h"

namespace {

// What the window manager's methods were called with, in order. Written on the
// window's thread, read by the test after rt::wait_idle().
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Empties the log as it reads it, so a second call returns just what was added since the first.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  // Guards calls_, which the window's thread appends to and the test's thread swaps out.
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A window manager that records every event method and answers with the level the
// test chose for it (Benign unless told otherwise).
class RecordingManager : public cl::WindowManager {
 public:
  explicit RecordingManager(CallLog& log) : log_(log) {}

  std::function<void(RecordingManager&)> on_init;      // runs after the base Init succeeded
  std::function<void(RecordingManager&)> on_accepted;  // runs inside TakeAccepted
  // Keyed by the names passed to answer(): Accepted, NewSelection, Close, Notify, Field and
  // Window. Init, Ask and Kill do not look here, so an entry for them has no effect.
  std::map<std::string, uint8_t> answers;

  // A base Init that fails returns before on_init, so a window that on_init would open stays
  // unopened.
  uint8_t Init() override {
    log_.add("Init");
    const uint8_t level = cl::WindowManager::Init();
    if (level != cl::Level::Benign) return level;
    if (on_init) on_init(*this);
    return cl::Level::Benign;
  }
  uint8_t Ask() override {
    log_.add("Ask");
    return cl::WindowManager::Ask();
  }
  // The base runs first because the level it returns is part of the log entry: "Kill 0" is a Kill
  // that returned 0.
  uint8_t Kill() override {
    const uint8_t level = cl::WindowManager::Kill();
    log_.add("Kill " + std::to_string(level));
    return level;
  }
  // The entry is logged before on_accepted and the base run, so whatever they cause is logged
  // after it. The base runs even when the test has chosen an answer: it is evaluated as an
  // argument, and just its level is replaced.
  uint8_t TakeAccepted() override {
    log_.add("Accepted field=" + std::to_string(window_->field()));
    if (on_accepted) on_accepted(*this);
    return answer("Accepted", cl::WindowManager::TakeAccepted());
  }
  uint8_t TakeNewSelection() override {
    log_.add("NewSelection field=" + std::to_string(window_->field()));
    return answer("NewSelection", cl::WindowManager::TakeNewSelection());
  }
  uint8_t TakeCloseEvent() override {
    log_.add("Close");
    return answer("Close", cl::WindowManager::TakeCloseEvent());
  }
  uint8_t TakeNotify(uint32_t code, int32_t thread, int32_t parameter) override {
    log_.add("Notify code=" + std::to_string(code) + " from=" + std::to_string(thread) +
             " parameter=" + std::to_string(parameter));
    return answer("Notify", cl::WindowManager::TakeNotify(code, thread, parameter));
  }
  uint8_t TakeFieldEvent() override {
    log_.add("Field event=" + std::to_string(window_->event_number()) +
             " field=" + std::to_string(window_->field()));
    return answer("Field", cl::WindowManager::TakeFieldEvent());
  }
  uint8_t TakeWindowEvent() override {
    log_.add("Window event=" + std::to_string(window_->event_number()));
    return answer("Window", cl::WindowManager::TakeWindowEvent());
  }

  using cl::WindowManager::window_;

 private:
  // Swaps the level only. By the time this runs the base method has already done its work, so an
  // override changes what the loop sees, not what the base did.
  uint8_t answer(const std::string& method, uint8_t base) {
    const auto found = answers.find(method);
    return found == answers.end() ? base : found->second;
  }
  // Held by reference: the log has to outlive the manager.
  CallLog& log_;
};

// Room for seven characters and the terminating null; the longest text used, "tres", takes five
// bytes.
struct Row {
  char text[8];
};

// The tests address the controls by field number: 1 is the button, 2 the list, 3 the check box.
// body() binds the list and the check box by the same numbers.
rt::WindowDescription test_window() {
  rt::WindowDescription d;
  d.description = "Test$Manager";
  d.name = "TEST$WINDOW";
  d.at = {0, 0, 100, 100};
  rt::ControlDescription button;
  button.field = 1;
  button.name = "?BUTTON1";
  button.kind = rt::ControlKind::Button;
  button.text = "Uno";
  rt::ControlDescription list;
  list.field = 2;
  list.name = "?LIST1";
  list.kind = rt::ControlKind::List;
  rt::ControlDescription check;
  check.field = 3;
  check.name = "?CHECK1";
  check.kind = rt::ControlKind::Check;
  d.controls = {button, list, check};
  return d;
}

// What the window's thread reports back when its Run has returned.
struct Outcome {
  uint8_t response = 0;
  // Starts as true, so a test that expects a closed window passes only if body() stored what it
  // found after Run.
  bool window_open_after = true;
};

// Runs a RecordingManager over a real window on a runtime thread of its own. The
// test configures the manager before the thread starts and drives it with input.
class RunningWindow {
 public:
  // current() must be set before the thread starts, since body() reads it first. The wait on
  // opened_ ends when on_init has opened the window, so a configuration must let Init succeed or
  // the constructor never returns.
  explicit RunningWindow(std::function<void(RecordingManager&)> configure = nullptr)
      : configure_(std::move(configure)) {
    current() = this;
    thread_ = rt::start(rt::Procedure{"Test:Manager", &RunningWindow::body, nullptr}, 0);
    window_id_ = opened_.get_future().get();
    rt::wait_idle();
    log.take();  // the window's own opening events are not what the tests look at
  }
  // A test that did not call finish() gets its window closed and its thread joined here, before
  // the log, the promises and configure_ that the thread uses are destroyed.
  ~RunningWindow() {
    if (!finished_) {
      send(rt::Input::Kind::Close);
      finish();
    }
    current() = nullptr;
  }

  void send(rt::Input::Kind kind, int32_t field = 0, int32_t row = 0, int32_t value = 0) {
    rt::send_input({.kind = kind,
                    .window = window_id_,
                    .field = field,
                    .row = row,
                    .value = value,
                    .width = 300,
                    .height = 200});
  }
  // Waiting comes first: taken earlier, the log could miss calls for input still in the queue.
  std::vector<std::string> settle() {
    rt::wait_idle();
    return log.take();
  }
  // Waits for Run to return on the window's thread, then for that thread to end.
  Outcome finish() {
    // Set before anything else so that the destructor does not finish a second time. A promise
    // hands out its future once, so finish() can be called once per object.
    finished_ = true;
    const Outcome outcome = outcome_.get_future().get();
    // The outcome is set while body() still has its window, manager and queue to destroy; the join
    // waits for that too.
    rt::join_all();
    return outcome;
  }

  rt::ThreadNo thread() const { return thread_; }
  CallLog log;

 private:
  // The procedure is started through a plain function pointer with no argument, so body() finds
  // its object here. One slot means one RunningWindow at a time.
  static RunningWindow*& current() {
    static RunningWindow* running = nullptr;
    return running;
  }

  static void body() {
    RunningWindow& self = *current();
    // Declared before the window, so it is destroyed after the window whose list shows it.
    rt::Queue<Row> rows;
    for (const char* text : {"uno", "dos", "tres"}) {
      std::snprintf(rows.buffer().text, sizeof rows.buffer().text, "%s", text);
      rows.add();
    }
    rt::Window window(test_window());
    window.bind_list(2, std::make_shared<rt::QueueListSource<Row>>(rows, [](const Row& r) {
                       rt::ListRow shown;
                       shown.text = r.text;
                       return shown;
                     }));
    uint8_t ticked = 0;
    window.bind_flag(3, ticked);

    RecordingManager manager(self.log);
    // Runs on the window's thread, before Run. An on_init set here would be lost, because the next
    // statement replaces it; answers and on_accepted are kept.
    if (self.configure_) self.configure_(manager);
    manager.on_init = [&](RecordingManager& m) {
      m.Open(window, nullptr);
      // Set after Open, so the constructor goes on with the id of a window that has been opened.
      self.opened_.set_value(window.id());
    };
    Outcome outcome;
    outcome.response = manager.Run();
    // Read before the window's own destructor runs, so it tells whether the manager closed it.
    outcome.window_open_after = window.is_open();
    self.outcome_.set_value(outcome);
  }

  std::function<void(RecordingManager&)> configure_;
  std::promise<int32_t> opened_;
  std::promise<Outcome> outcome_;
  rt::ThreadNo thread_ = 0;
  int32_t window_id_ = 0;
  bool finished_ = false;
};

using Calls = std::vector<std::string>;

// Each kind of event reaches the method named for it, and nothing else runs.
TEST(WindowManager, TakeEventDispatchesByEvent) {
  RunningWindow running;
  // Notifications name their sender, which in these tests is the thread running the test.
  const std::string me = std::to_string(rt::this_thread());
  struct Case {
    const char* what;
    std::function<void()> stimulus;
    Calls expected;
  };
  // The same event number takes two paths: posted with field 0 it reaches TakeWindowEvent, with
  // field 3 TakeFieldEvent. A notification gives two entries, its own method and then the window
  // event. The parameter -9 checks that a negative value arrives unchanged.
  const std::vector<Case> cases = {
      {"button pressed", [&] { running.send(rt::Input::Kind::Pressed, 1); }, {"Accepted field=1"}},
      {"check box ticked",
       [&] { running.send(rt::Input::Kind::Check, 3, 0, 1); },
       {"Accepted field=3"}},
      {"list row activated",
       [&] { running.send(rt::Input::Kind::Activate, 2, 2); },
       {"Accepted field=2"}},
      {"list selection moved",
       [&] { running.send(rt::Input::Kind::Select, 2, 3); },
       {"NewSelection field=2"}},
      {"event posted to the window",
       [&] { rt::post(rt::ev::ShowRequest, 0, running.thread()); },
       {"Window event=1024"}},
      {"event posted to a control",
       [&] { rt::post(rt::ev::ShowRequest, 3, running.thread()); },
       {"Field event=1024 field=3"}},
      {"window resized",
       [&] { running.send(rt::Input::Kind::Resize); },
       {"Window event=" + std::to_string(rt::ev::Sized)}},
      {"notification",
       [&] { rt::notify(7, running.thread(), -9); },
       {"Notify code=7 from=" + me + " parameter=-9",
        "Window event=" + std::to_string(rt::ev::Notify)}},
  };
  // All cases share one window. Settling after each stimulus keeps its calls apart from those of
  // the next.
  for (const Case& c : cases) {
    c.stimulus();
    EXPECT_EQ(running.settle(), c.expected) << c.what;
  }

  // Several events at once are handled one at a time, in the order they came.
  running.send(rt::Input::Kind::Pressed, 1);
  rt::notify(1, running.thread(), 0);
  running.send(rt::Input::Kind::Select, 2, 1);
  // Three stimuli give four entries, as the notification accounts for two, and both come before
  // the selection sent after it.
  EXPECT_EQ(running.settle(),
            (Calls{"Accepted field=1", "Notify code=1 from=" + me + " parameter=0",
                   "Window event=" + std::to_string(rt::ev::Notify), "NewSelection field=2"}));
}

// A notification handler that answers anything but Benign has cut the handling
// short: the window-event step does not follow.
TEST(WindowManager, NotifyCutShortSkipsTheWindowEvent) {
  RunningWindow running([](RecordingManager& m) { m.answers["Notify"] = cl::Level::Notify; });
  rt::notify(2, running.thread(), 5);
  const Calls calls = running.settle();
  ASSERT_EQ(calls.size(), 1u) << calls.back();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // sender and parameter are not compared.
  EXPECT_EQ(calls[0].rfind("Notify code=2", 0), 0u);
}

TEST(WindowManager, ClosingTheWindowEndsTheLoopCancelled) {
  RunningWindow running;
  running.send(rt::Input::Kind::Close);
  const Outcome outcome = running.finish();
  EXPECT_EQ(outcome.response, cl::Response::Cancelled);
  EXPECT_FALSE(outcome.window_open_after);
  // The log belongs to running, not to the thread, so it can still be read after finish().
  EXPECT_EQ(running.settle(), (Calls{"Close", "Kill 0"}));
}

// SetResponse records the answer and closes the own window through its queue:
// what was queued before still comes first, and the loop then ends Completed.
TEST(WindowManager, SetResponseAnswersAndCloses) {
  RunningWindow running([](RecordingManager& m) {
    m.on_accepted = [](RecordingManager& self) {
      // Posted before SetResponse, so it has to show up ahead of Close in the log.
      self.window_->post(rt::ev::ShowRequest, 0);
      self.SetResponse(cl::Response::Completed);
    };
  });
  running.send(rt::Input::Kind::Pressed, 1);
  const Outcome outcome = running.finish();
  EXPECT_EQ(outcome.response, cl::Response::Completed);
  EXPECT_FALSE(outcome.window_open_after);
  EXPECT_EQ(running.settle(), (Calls{"Accepted field=1", "Window event=1024", "Close", "Kill 0"}));
}

TEST(WindowManager, FatalLevelEndsTheLoopAndKillClosesTheWindow) {
  RunningWindow running([](RecordingManager& m) { m.answers["Accepted"] = cl::Level::Fatal; });
  running.send(rt::Input::Kind::Pressed, 1);
  const Outcome outcome = running.finish();
  EXPECT_EQ(outcome.response, cl::Response::Cancelled);
  EXPECT_FALSE(outcome.window_open_after);
  // No Close entry: the loop ended on the level alone, and the window was closed without a close
  // event.
  EXPECT_EQ(running.settle(), (Calls{"Accepted field=1", "Kill 0"}));
  // The thread has ended: input for its window is dropped, not a crash.
  running.send(rt::Input::Kind::Pressed, 1);
  rt::post(rt::ev::ShowRequest, 0, running.thread());
  EXPECT_TRUE(running.settle().empty());
}

// The testing hook makes the base Init fail: there is no event loop, but Kill
// still runs, and the answer is Cancelled.
TEST(WindowManager, RunSkipsTheLoopWhenInitFails) {
  const std::vector<uint8_t> failures = {cl::Level::User, cl::Level::Fatal, cl::Level::Notify};
  for (const uint8_t failure : failures) {
    CallLog log;
    RecordingManager manager(log);
    bool opened = false;
    manager.on_init = [&](RecordingManager&) { opened = true; };
    // Stays in force on this thread until cleared, so it is cleared straight after Run, before any
    // check.
    cl::testing::set_init_result(failure);
    const uint8_t response = manager.Run();
    cl::testing::clear_results();
    EXPECT_EQ(response, cl::Response::Cancelled);
    EXPECT_FALSE(opened);
    // Cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(log.take(), (Calls{"Init", "Kill 0"})) << int{failure};
  }
}

// The first Kill after an Init does the work and a repeat answers Notify. Another Init makes the
// manager killable again, which the second half relies on.
TEST(WindowManager, KillActsOnceAndTheHookOverridesItsLevel) {
  CallLog log;
  RecordingManager manager(log);
  EXPECT_EQ(manager.Init(), cl::Level::Benign);
  EXPECT_EQ(manager.Kill(), cl::Level::Benign);
  EXPECT_EQ(manager.Kill(), cl::Level::Notify);
  EXPECT_TRUE(manager.DEAD);

  cl::testing::set_kill_result(cl::Level::Fatal);
  EXPECT_EQ(manager.Init(), cl::Level::Benign);
  EXPECT_EQ(manager.Kill(), cl::Level::Fatal);
  cl::testing::clear_results();
  EXPECT_EQ(manager.Kill(), cl::Level::Notify);

  // The hooks belong to the thread that set them.
  cl::testing::set_init_result(cl::Level::Fatal);
  // A value that Init is not expected to return, so the check fails if the thread never stored its
  // result. The join makes the read below safe from a race.
  uint8_t elsewhere = 99;
  std::thread([&] {
    CallLog other_log;
    RecordingManager other(other_log);
    elsewhere = other.Init();
  }).join();
  cl::testing::clear_results();
  EXPECT_EQ(elsewhere, cl::Level::Benign);
}

// Numbers count from 1: 1 and 3 reach the first and third procedure. 0, the empty slot 2, and 4
// and 65535 past the end answer Level::Notify.
TEST(WindowManager, RunWithNumberForwardsToTheProcedure) {
  CallLog log;
  RecordingManager manager(log);
  std::vector<uint8_t> requests;
  manager.procedures.push_back([&](uint8_t request) {
    requests.push_back(request);
    return cl::Response::Completed;
  });
  manager.procedures.push_back(nullptr);  // a slot with nothing in it
  manager.procedures.push_back([&](uint8_t request) {
    // The added 100 marks which procedure was called: ViewOnly, 6, is stored as 106.
    requests.push_back(static_cast<uint8_t>(request + 100));
    return cl::Response::Cancelled;
  });
  struct Case {
    uint16_t number;
    uint8_t request;
    uint8_t expected;
  };
  const std::vector<Case> cases = {
      {1, cl::Request::Change, cl::Response::Completed},
      {3, cl::Request::ViewOnly, cl::Response::Cancelled},
      {0, cl::Request::Insert, cl::Level::Notify},
      {2, cl::Request::Insert, cl::Level::Notify},
      {4, cl::Request::Insert, cl::Level::Notify},
      {65535, cl::Request::Insert, cl::Level::Notify},
  };
  rt::trace::Recorder recorder;
  for (const Case& c : cases) EXPECT_EQ(manager.Run(c.number, c.request), c.expected) << c.number;
  // Two entries for six calls: the four numbers without a procedure called nothing.
  EXPECT_EQ(requests, (std::vector<uint8_t>{cl::Request::Change, 106}));

  const auto runs = recorder.of("run");
  // The trace does hold a record for each of the six calls, refused ones included, in call order,
  // so runs[1] is the call with number 3.
  ASSERT_EQ(runs.size(), cases.size());
  EXPECT_EQ(runs[1]["number"], 3);
  EXPECT_EQ(runs[1]["request"], cl::Request::ViewOnly);
}

TEST(WindowManager, ItemsAndButtonsReachTheirObjects) {
  CallLog log;
  RecordingManager manager(log);
  cl::ToolbarClass toolbar;
  cl::TranslatorClass translator;
  manager.AddItem(toolbar);
  manager.AddItem(translator);
  EXPECT_EQ(manager.TOOLBAR, &toolbar);
  EXPECT_EQ(toolbar.manager(), &manager);
  EXPECT_EQ(manager.TRANSLATOR, &translator);

  rt::Window window(test_window());
  // Set by hand because this test calls neither Init nor Open.
  manager.window_ = &window;
  manager.TakeDisableButton(1, 1);
  EXPECT_EQ(window.prop(1, rt::prop::Disable), 1);
  manager.TakeDisableButton(1, 0);
  EXPECT_EQ(window.prop(1, rt::prop::Disable), 0);
  // The window was declared after the manager and is destroyed first; without this the manager
  // would be left with a pointer to a destroyed window.
  manager.window_ = nullptr;
}

}  // namespace
