// Many tree windows on many threads choose the administration row at the same
// moment: the administration tree starts exactly once, and every other window asks
// the running one to show itself.
#include <gtest/gtest.h>

#include <vector>

#include "display/headless/headless_display.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "ordav/launch/launch.h"
#include "ordav/module/module.h"
#include "ordav/state/tree_app_state.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "tests/common/windows.h"

namespace {

void RunTreeApp() { TreeApp(); }

TEST(SingleInstance, ConcurrentChoicesStartTheAdministrationTreeOnce) {
  rt::HeadlessDisplay display;
  rt::set_display(&display);
  Rundel::reset_session();
  Kevo55::policy::reset();

  constexpr int kWindows = 12;
  const rt::Procedure tree_app{"Ordav:TreeApp", &RunTreeApp, nullptr};
  std::vector<rt::ThreadNo> threads;
  for (int i = 0; i < kWindows; ++i) {
    const rt::ThreadNo t = rt::start(tree_app, 25000);
    ASSERT_NE(t, 0);
    threads.push_back(t);
  }
  rt::wait_idle();

  std::vector<int32_t> windows;
  for (rt::ThreadNo t : threads) {
    const auto w = display.window_of(t);
    ASSERT_TRUE(w.has_value()) << "thread " << t;
    windows.push_back(w->window);
  }

  rt::trace::Recorder recorder;
  for (int32_t w : windows) {
    rt::Input accept;
    accept.kind = rt::Input::Kind::Activate;
    accept.window = w;
    accept.field = Ordav::Field::LIST1;
    accept.row = 2;  // "Modulo de Administracion"
    rt::send_input(accept);
  }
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
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kWindows - 1));
  for (const auto& p : posts) {
    EXPECT_EQ(p["number"], 0x400);
    EXPECT_EQ(p["to"], admin);
  }
  {
    auto q = GLO::QVARIA.access();
    ASSERT_EQ(q->records(), 1);
    EXPECT_EQ(+q->row(1).THREADNO, admin);
    EXPECT_EQ(q->row(1).KEYTEXT.view(), "Modulo de Administracion");
    EXPECT_EQ(q->row(1).PROCTEXT.view(), "JORAP:TREEAPP");
    EXPECT_EQ(+q->row(1).MARK, 1.0);
  }

  testwin::close_every_window(display);
  rt::set_display(nullptr);
}

}  // namespace

namespace {

TEST(SingleInstance, AFailedStartRegistersNothingAndTheNextChoiceStartsIt) {
  rt::HeadlessDisplay display;
  rt::set_display(&display);
  Rundel::reset_session();
  Ordav::TreeAppState st;
  st.row().TEXTO = "Modulo de Administracion";
  st.row().PROCEDIMIENTO = "JORAP:TREEAPP";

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
  testwin::send(rt::Input::Kind::Close, admin->window);
  rt::join_all();
  rt::set_display(nullptr);
}

}  // namespace
