/*
 * Feeds a headless display hand-made snapshots and message requests, with no real window behind
 * them, and checks what it remembers. Windows go through opened, changed and closed, and a change
 * counts only while the window is open; message requests are answered from a queue filled
 * beforehand. The last test leaves the display alone and checks that trace records reach a
 * listener only while it is registered.
 */
#include "display/headless/headless_display.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/trace.h"

namespace {

rt::WindowSnapshot shot(int32_t window, rt::ThreadNo thread, const char* title) {
  rt::WindowSnapshot s;
  s.window = window;
  s.thread = thread;
  s.title = title;
  return s;
}

std::vector<int32_t> ids(const std::vector<rt::WindowSnapshot>& shots) {
  std::vector<int32_t> out;
  out.reserve(shots.size());
  for (const auto& s : shots) out.push_back(s.window);
  return out;
}

TEST(HeadlessDisplay, KeepsTheLatestSnapshotOfEachOpenWindow) {
  rt::HeadlessDisplay d;
  // Ids out of order on purpose: the order is the order of opening.
  d.opened(shot(9, 2, "first"));
  d.opened(shot(4, 2, "second"));
  d.opened(shot(7, 3, "other thread"));
  // Replaces the content of 9 without making it the newest again: window_of(2) below still gives
  // 4, which was opened after it.
  d.changed(shot(9, 2, "first, redrawn"));
  d.changed(shot(5, 2, "never opened"));

  EXPECT_EQ(ids(d.open_windows()), (std::vector<int32_t>{9, 4, 7}));
  EXPECT_EQ(d.latest(9)->title, "first, redrawn");
  EXPECT_FALSE(d.latest(5).has_value());
  EXPECT_EQ(d.window_of(2)->window, 4);  // the thread's newest window

  d.closed(4, 2);
  EXPECT_EQ(d.window_of(2)->window, 9);
  d.changed(shot(4, 2, "after close"));  // stale: must not bring it back
  EXPECT_FALSE(d.latest(4).has_value());
  d.closed(9, 2);
  EXPECT_FALSE(d.window_of(2).has_value());
  EXPECT_EQ(ids(d.open_windows()), (std::vector<int32_t>{7}));
}

TEST(HeadlessDisplay, AnswersInOrderThenRecordsWhatItCouldNotAnswer) {
  rt::HeadlessDisplay d;
  d.queue_answer(2);
  d.queue_answer(64);
  rt::MessageRequest r;
  r.text = "one";
  EXPECT_EQ(d.message(r), 2);
  EXPECT_EQ(d.pending_answers(), 1u);
  EXPECT_EQ(d.message(r), 64);
  r.text = "two";
  // Both queued answers are spent by now, so this request and the next get 0 and are kept, in
  // order, for take_unanswered.
  EXPECT_EQ(d.message(r), 0);
  r.text = "three";
  EXPECT_EQ(d.message(r), 0);
  const auto left = d.take_unanswered();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].text, "two");
  EXPECT_EQ(left[1].text, "three");
  EXPECT_TRUE(d.take_unanswered().empty());
}

TEST(Trace, EveryListenerSeesEveryRecordUntilItLeaves) {
  std::vector<std::string> seen;
  const int id = rt::trace::listen([&](const rt::trace::Record& r) { seen.push_back(r["event"]); });
  EXPECT_TRUE(rt::trace::enabled());
  {
    // The recorder is a second listener and lives in its own block, so that it is gone before the
    // last check, where enabled() must find no listener left.
    rt::trace::Recorder recorder;
    rt::trace::emit({{"event", "a"}, {"n", 1}});
    rt::trace::emit({{"event", "b"}});
    ASSERT_EQ(recorder.all().size(), 2u);
    EXPECT_EQ(recorder.of("a").at(0)["n"], 1);
    EXPECT_TRUE(recorder.of("c").empty());
    recorder.clear();
    EXPECT_TRUE(recorder.all().empty());
  }
  rt::trace::unlisten(id);
  rt::trace::emit({{"event", "c"}});
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(rt::trace::enabled());
}

}  // namespace
