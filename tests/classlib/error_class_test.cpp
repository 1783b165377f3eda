#include "classlib/error_class.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/trace.h"

namespace {

// Runs each given step on one and the same thread, waiting for it, so a test can
// interleave what two threads do in an exact order.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    run({});
    thread_.join();
  }
  void run(std::function<void()> step) {
    std::unique_lock lock(mutex_);
    step_ = std::move(step);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_; });
  }

 private:
  void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pending_; });
      auto step = std::move(step_);
      const bool last = !step;
      if (step) step();
      pending_ = false;
      changed_.notify_all();
      if (last) return;
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> step_;
  bool pending_ = false;
  std::thread thread_;
};

struct NameStep {
  const char* set;  // nullptr: withdraw
  const char* expected;
};

TEST(ErrorClass, ProcedureNamesNestAndWithdrawGivesThePreviousBack) {
  const std::vector<std::vector<NameStep>> cases = {
      {{nullptr, ""}, {nullptr, ""}},                       // withdrawing nothing is harmless
      {{"Ordav:TreeApp", "Ordav:TreeApp"}, {nullptr, ""}},  // set then withdraw
      {{"Host:Main", "Host:Main"},
       {"Ordav:TreeApp", "Ordav:TreeApp"},
       {"Pelun:BrwANS", "Pelun:BrwANS"},
       {nullptr, "Ordav:TreeApp"},
       {nullptr, "Host:Main"},
       {nullptr, ""},
       {nullptr, ""},
       {"Again", "Again"}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    cl::ErrorClass errors;
    for (std::size_t s = 0; s < cases[c].size(); ++s) {
      const NameStep& step = cases[c][s];
      if (step.set != nullptr)
        errors.SetProcedureName(step.set);
      else
        errors.RemoveProcedureName();
      EXPECT_EQ(errors.procedure_name(), step.expected) << "case " << c << " step " << s;
    }
  }
}

// Two windows on two threads open and close in crossed order: each withdraws only
// its own name, and a thread that named nothing sees the latest name in force.
TEST(ErrorClass, ThreadsWithdrawOnlyTheirOwnNames) {
  cl::ErrorClass errors;
  Worker a, b;
  std::string seen;
  a.run([&] { errors.SetProcedureName("A:First"); });
  b.run([&] { errors.SetProcedureName("B:Second"); });
  a.run([&] { seen = errors.procedure_name(); });
  EXPECT_EQ(seen, "A:First");
  EXPECT_EQ(errors.procedure_name(), "B:Second");  // this thread named nothing

  a.run([&] { errors.RemoveProcedureName(); });
  b.run([&] { seen = errors.procedure_name(); });
  EXPECT_EQ(seen, "B:Second");
  a.run([&] { errors.RemoveProcedureName(); });  // nothing of a's left: harmless
  b.run([&] { seen = errors.procedure_name(); });
  EXPECT_EQ(seen, "B:Second");

  b.run([&] { errors.RemoveProcedureName(); });
  EXPECT_EQ(errors.procedure_name(), "");
}

TEST(ErrorClass, ThrowKeepsTheReportAndTracesItUnderTheCurrentProcedure) {
  cl::ErrorStatusClass status;
  cl::ErrorClass errors;
  errors.Init(&status);
  errors.SetProcedureName("Ordav:TreeApp");
  rt::trace::Recorder recorder;

  errors.Throw(47, "Archivo no encontrado");

  EXPECT_EQ(status.code, 47);
  EXPECT_EQ(status.message, "Archivo no encontrado");
  EXPECT_EQ(errors.last_message(), "Archivo no encontrado");
  const auto reports = recorder.of("error-report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["procedure"], "Ordav:TreeApp");
  EXPECT_EQ(reports[0]["code"], 47);
  EXPECT_EQ(reports[0]["message"], "Archivo no encontrado");
}

TEST(ErrorClass, ThrowWithoutStatusStillKeepsTheMessage) {
  cl::ErrorClass errors;
  errors.Throw(3, "sin estado");
  EXPECT_EQ(errors.last_message(), "sin estado");
  EXPECT_EQ(errors.procedure_name(), "");
}

// One reporter shared by many threads, each naming itself, reporting and
// withdrawing: every thread sees its own name throughout (run it under the thread
// sanitizer to see the locking hold).
TEST(ErrorClass, SharedByManyThreads) {
  cl::ErrorStatusClass status;
  cl::ErrorClass errors;
  errors.Init(&status);
  rt::trace::Recorder recorder;
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "T:" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        errors.SetProcedureName(name);
        errors.Throw(t, name);
        if (errors.procedure_name() != name) ++wrong[static_cast<std::size_t>(t)];
        errors.RemoveProcedureName();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
  EXPECT_EQ(errors.procedure_name(), "");
  for (const auto& record : recorder.of("error-report"))
    EXPECT_EQ(record["procedure"], record["message"]);
}

}  // namespace
