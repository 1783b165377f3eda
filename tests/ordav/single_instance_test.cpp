// Many tree windows on many threads choose the administration row at the same
// moment: the administration tree starts exactly once, and every other window asks
// the running one to show itself.
#include <gtest/gtest.h>

#include <vector>

#include "modules/rundel/rundel.h"
#include "ordav/launch/launch.h"
#include "ordav/state/tree_app_state.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "tests/common/windows.h"
#include "tests/ordav/panels.h"

namespace {

using SingleInstance = testpanels::PanelSession;

// Checks the start of the administration tree from two sides: through input sent to twelve open
// windows, and through direct calls of LaunchAdmin on the test's own thread. Both compare what was
// started with the row registered in the shared queue. The windows work on threads of their own,
// so wait_idle() has to come before the trace, the queue or a new window is looked at.
TEST_F(SingleInstance, ConcurrentChoicesStartTheAdministrationTreeOnce) {
  constexpr int kWindows = 12;
  const std::vector<int32_t> windows = open_panels(kWindows);
  ASSERT_EQ(windows.size(), std::size_t{kWindows}) << "a tree window did not open";

  rt::trace::Recorder recorder;
  for (const int32_t w : windows)
    testwin::activate_row(w, Ordav::Field::LIST1, 2);  // "Modulo de Administracion"

  rt::wait_idle();

  int started = 0;
  rt::ThreadNo admin = 0;
  for (const auto& r : recorder.of("start")) {
    if (r["procedure"] == "Jorap:TreeApp") {
      ++started;
      admin = r["thread"];
    }
  }
  EXPECT_EQ(started, 1);
  const auto posts = recorder.of("post");
  // Twelve choices less the one that started the tree leave eleven posts. The recorder is made
  // after the panels have opened, so nothing from their opening is counted.
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kWindows - 1));
  for (const auto& p : posts) {
    EXPECT_EQ(p["number"], 0x400);
    EXPECT_EQ(p["to"], admin);
  }
  {
    auto q = GLO::QVARIA.access();
    // Stops the case here when the count is wrong, because row(1) is read next.
    ASSERT_EQ(q->records(), 1);
    EXPECT_EQ(+q->row(1).THREADNO, admin);
    EXPECT_EQ(q->row(1).KEYTEXT.view(), "Modulo de Administracion");
    EXPECT_EQ(q->row(1).PROCTEXT.view(), "JORAP:TREEAPP");
    EXPECT_EQ(+q->row(1).MARK, 1.0);
  }
}

}  // namespace

namespace {

TEST_F(SingleInstance, AFailedStartRegistersNothingAndTheNextChoiceStartsIt) {
  Ordav::TreeAppState st;
  st.row().TEXTO = "Modulo de Administracion";
  st.row().PROCEDIMIENTO = "JORAP:TREEAPP";

  // Fails the start of this one procedure and lets others through. The hook is removed right after
  // the first call, so the second call, on the same state, meets no obstacle.
  rt::testing::set_start_failure(
      [](const rt::Procedure& p) { return std::string_view(p.name) == "Jorap:TreeApp"; });
  Ordav::LaunchAdmin(st);
  rt::testing::set_start_failure(nullptr);
  EXPECT_EQ(st.loc.THREAD, 0);
  EXPECT_EQ(GLO::QVARIA.access()->records(), 0);

  Ordav::LaunchAdmin(st);
  EXPECT_NE(st.loc.THREAD, 0);
  {
    auto q = GLO::QVARIA.access();
    ASSERT_EQ(q->records(), 1);
    EXPECT_EQ(+q->row(1).THREADNO, st.loc.THREAD);
  }

  rt::wait_idle();
  const auto admin = display.window_of(st.loc.THREAD);
  ASSERT_TRUE(admin.has_value());
  // Closes the tree and waits for its thread to end while the fixture's display still exists.
  testwin::send(rt::Input::Kind::Close, admin->window);
  rt::join_all();
}

}  // namespace
