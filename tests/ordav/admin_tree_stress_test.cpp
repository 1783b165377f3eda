// Many tree windows choose the administration row while others close the
// administration tree, at random, from many threads. Every choice either starts the
// tree or is shown by a running one: a show request sent to a tree that is closing
// must not be thrown away with it. At the end exactly one tree is registered, and it
// is open.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/rundel/rundel.h"
#include "ordav/state/tree_app_state.h"
#include "runtime/event.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "tests/common/windows.h"
#include "tests/ordav/panels.h"

namespace {

constexpr const char* kAdminKey = "Modulo de Administracion";
constexpr const char* kAdminTitle = "Módulo de Administración";  // the console's window

// The thread of the registered administration tree, 0 when none is registered.
rt::ThreadNo RegisteredTree() {
  auto q = GLO::QVARIA.access();
  for (int32_t i = 1; i <= q->records(); ++i) {
    if (q->row(i).KEYTEXT.view() == kAdminKey) return q->row(i).THREADNO;
  }
  return 0;
}

int RegisteredTrees() {
  auto q = GLO::QVARIA.access();
  int n = 0;
  for (int32_t i = 1; i <= q->records(); ++i) n += q->row(i).KEYTEXT.view() == kAdminKey ? 1 : 0;
  return n;
}

using AdminTreeStress = testpanels::PanelSession;

TEST_F(AdminTreeStress, ChoicesWhileTheTreeClosesAreNeverLost) {
  constexpr int kPanels = 32;
  constexpr int kRounds = 12;
  const std::vector<int32_t> windows = open_panels(kPanels);
  ASSERT_EQ(windows.size(), std::size_t{kPanels}) << "a panel did not open";

  rt::trace::Recorder recorder;
  std::atomic<int> choices{0};
  const auto choose = [&](int32_t window) {
    testwin::activate_row(window, Ordav::Field::LIST1, 2);  // "Modulo de Administracion"
    ++choices;
  };
  std::vector<std::thread> users;
  users.reserve(kPanels);
  for (int u = 0; u < kPanels; ++u) {
    users.emplace_back([&, u] {
      std::mt19937 random(static_cast<unsigned>(7919 * u + 1));
      for (int round = 0; round < kRounds; ++round) {
        if (random() % 3 != 0) {
          choose(windows[static_cast<std::size_t>(u)]);
        } else if (const rt::ThreadNo tree = RegisteredTree(); tree != 0) {
          if (const auto w = display.window_of(tree))
            testwin::send(rt::Input::Kind::Close, w->window);
        }
        if (random() % 4 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& u : users) u.join();
  rt::wait_idle();
  // A last choice, so that a tree must be open at the end whatever the last close did.
  choose(windows.front());
  rt::wait_idle();

  int started = 0, requests = 0, shown = 0;
  for (const auto& r : recorder.all()) {
    if (r["event"] == "start" && r["procedure"] == "Jorap:TreeApp") ++started;
    if (r["event"] == "post" && r["number"] == rt::ev::ShowRequest) {
      EXPECT_FALSE(r.contains("dropped")) << r.dump();
      ++requests;
    }
    if (r["event"] == "shown" && r["procedure"] == "Jorap:TreeApp") ++shown;
  }
  EXPECT_EQ(started + requests, choices.load()) << "every choice starts the tree or asks it";
  EXPECT_EQ(shown, requests) << "a show request was lost";
  EXPECT_EQ(RegisteredTrees(), 1);
  const rt::ThreadNo tree = RegisteredTree();
  EXPECT_TRUE(rt::is_running(tree));
  EXPECT_TRUE(display.window_of(tree).has_value()) << "the registered tree has no window";
  int open_trees = 0;
  for (const auto& w : display.open_windows()) open_trees += w.title == kAdminTitle ? 1 : 0;
  EXPECT_EQ(open_trees, 1);
}

}  // namespace
