// The administration tree: it shows itself on the show request, and when its window
// closes it takes its own entry out of the shared-variables queue, and only that.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "interfaces/panel.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"
#include "tests/modules/window_support.h"

namespace {

using modules_test::headless;
using modules_test::send;

// What the navigation panel adds when it starts the tree.
void register_entry(const char* key, rt::ThreadNo thread) {
  auto q = GLO::QVARIA.access();
  q->clear_buffer();
  q->buffer().KEYTEXT = key;
  q->buffer().PROCTEXT = "JORAP:TREEAPP";
  q->buffer().THREADNO = thread;
  q->buffer().MARK = 1;
  q->add();
  q->sort([](const GLO::QVARIA_REC& r) { return r.THREADNO; });
}

std::multiset<rt::ThreadNo> registered_threads() {
  auto q = GLO::QVARIA.access();
  std::multiset<rt::ThreadNo> threads;
  for (int32_t i = 1; i <= q->records(); ++i) {
    const rt::ThreadNo thread = q->row(i).THREADNO;  // copied: the packed field is unaligned
    threads.insert(thread);
  }
  return threads;
}

class JorapTree : public ::testing::Test {
 protected:
  void SetUp() override {
    headless();
    Rundel::reset_session();
  }
  void TearDown() override {
    modules_test::close_every_window();
    Rundel::reset_session();
  }
  rt::ThreadNo start_tree() {
    const rt::ThreadNo thread = rt::start(procs::JorapTreeApp, Ordav::kStartStack);
    EXPECT_NE(thread, 0);
    register_entry("Modulo de Administracion", thread);
    rt::wait_idle();
    return thread;
  }
};

TEST_F(JorapTree, TheShowRequestShowsTheTreeAndSaysSo) {
  const rt::ThreadNo tree = start_tree();
  const rt::ThreadNo other = rt::start(procs::PelunBrwANS, Ordav::kStartStack);
  rt::wait_idle();
  rt::trace::Recorder recorder;

  rt::post(rt::ev::ShowRequest, 0, tree);
  rt::post(rt::ev::ShowRequest, 0, other);  // not a window that answers it
  rt::wait_idle();

  const auto shown = recorder.of("shown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(
      shown[0].dump(),
      rt::trace::Record({{"event", "shown"}, {"procedure", "Jorap:TreeApp"}, {"thread", tree}})
          .dump());
  const auto window = headless().window_of(tree);
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->hidden);
  EXPECT_TRUE(rt::is_running(other));
}

TEST_F(JorapTree, ClosingRemovesItsOwnEntryOnlyAndGivesTheBufferBack) {
  const rt::ThreadNo first = start_tree();
  const rt::ThreadNo second = start_tree();
  register_entry("Otro modulo", 999);
  GLO::QVARIA_REC marker{};
  marker.KEYTEXT = "lo que otro dejo";
  marker.THREADNO = 42;
  marker.MARK = 2;
  GLO::QVARIA.access()->buffer() = marker;

  const auto window = headless().window_of(first);
  ASSERT_TRUE(window.has_value());
  send(rt::Input::Kind::Close, window->window);
  rt::wait_idle();

  EXPECT_FALSE(rt::is_running(first));
  EXPECT_EQ(registered_threads(), (std::multiset<rt::ThreadNo>{second, 999}));
  {
    auto q = GLO::QVARIA.access();
    const GLO::QVARIA_REC& b = q->buffer();
    EXPECT_EQ(b.KEYTEXT.view(), marker.KEYTEXT.view());
    EXPECT_EQ(b.PROCTEXT.view(), marker.PROCTEXT.view());
    // Packed fields are read by value: a reference to one may be misaligned.
    EXPECT_EQ(int32_t{b.THREADNO}, int32_t{marker.THREADNO});
    EXPECT_EQ(double{b.MARK}, double{marker.MARK});
    EXPECT_EQ(b.VALUE.view(), marker.VALUE.view());
  }

  // The close button does the same for the second tree.
  const auto other_window = headless().window_of(second);
  ASSERT_TRUE(other_window.has_value());
  send(rt::Input::Kind::Pressed, other_window->window, 2);
  rt::wait_idle();
  EXPECT_EQ(registered_threads(), (std::multiset<rt::ThreadNo>{999}));
}

}  // namespace
