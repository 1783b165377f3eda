/*
 * Runs real windows against a headless display and checks how user input, bound variables,
 * properties and trace dumps behave. Input sent with rt::send_input is queued for the window's
 * thread and applied there inside next_event(), which writes the bound value and, for some inputs,
 * returns an event; the display then holds a snapshot of the result. Most tests share one window
 * on thread 1 whose list is bound to a small tree queue. The last test puts a window on a thread
 * of its own and reaches it only through posts and input.
 */
#include "runtime/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/headless/headless_display.h"
#include "interfaces/panel.h"
#include "runtime/display.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "tests/common/windows.h"
#include "tests/runtime/on_screen.h"

namespace {

using rt::Input;
using rt::trace::Record;
using Kind = rt::Input::Kind;

// For rt::deliver, which takes a whole event; whatever is not set here keeps its default.
rt::Event event_numbered(int32_t number) {
  rt::Event e;
  e.number = number;
  return e;
}

// The size of level is the depth in the tree and its sign the state of the node: -2 is a closed
// node at depth 2. The rows below a closed node stay in the queue and are only left out of what is
// shown.
struct Row {
  rt::FString<20> text;
  int32_t level = 1;
};

// The numbers follow the order in which make_description adds the controls, so field n is found at
// index n - 1 in a snapshot's controls: TREE at 1, FIND at 6. Adding a control in the middle
// shifts the indexes the tests use.
enum Field : int32_t {
  BUTTON = 1,
  TREE = 2,
  SHEET = 3,
  TAB = 4,
  DROP = 5,
  CHECK = 6,
  FIND = 7,
  ONTAB = 8
};

rt::WindowDescription make_description() {
  rt::WindowDescription d;
  d.description = "Test$Window";
  d.name = "W";
  d.at = {0, 0, 205, 362};
  d.title = "";
  d.dock_allowed = rt::dock::Left | rt::dock::Float;
  d.dock_current = rt::dock::Left;
  auto add = [&](int32_t field, const char* name, rt::ControlKind kind, int32_t parent, rt::Rect at,
                 const char* text = "") {
    d.controls.push_back(
        {.field = field, .name = name, .kind = kind, .parent = parent, .at = at, .text = text});
  };
  // Parent 0 is the window itself. The tab hangs on the sheet and the last four controls hang on
  // the tab, so hiding the tab takes them out of reach too, which the test of refused input relies
  // on.
  add(BUTTON, "?BUTTON1", rt::ControlKind::Button, 0, {3, 46, 199, 14}, "Go");
  add(TREE, "?LIST1", rt::ControlKind::List, 0, {4, 61, 198, 298});
  add(SHEET, "?SHEET1", rt::ControlKind::Sheet, 0, {3, 1, 200, 44});
  add(TAB, "?TAB1", rt::ControlKind::Tab, SHEET, {});
  add(DROP, "?LIST2", rt::ControlKind::DropList, TAB, {17, 17, 165, 10});
  add(CHECK, "?EXACT", rt::ControlKind::Check, TAB, {184, 16, 10, 10});
  add(FIND, "?FIND", rt::ControlKind::Entry, TAB, {7, 17, 12, 10});
  add(ONTAB, "?BUTTON7", rt::ControlKind::Button, TAB, {80, 28, 69, 14}, "&Expandir");
  return d;
}

// A window on the test's own thread (thread 1), bound to a small tree:
//   1 A (open) / 2 A.1 (closed) / 3 A.1.x / 4 B (closed) / 5 B.1
class WindowTest : public testrt::OnScreen {
 public:
  // The base class goes first, so that the queue is empty and the display is set before the window
  // opens. The OpenWindow event is then taken here, so a test body starts with nothing queued and
  // the first event it sees is its own.
  void SetUp() override {
    OnScreen::SetUp();
    const std::pair<const char*, int32_t> rows[] = {
        {"A", 1}, {"A.1", -2}, {"A.1.x", 3}, {"B", -1}, {"B.1", 2}};
    for (auto [text, level] : rows) {
      tree.buffer().text = text;
      tree.buffer().level = level;
      tree.add();
    }
    // The first function turns a queue row into a list row, the second writes a level back into
    // the queue when the user opens or closes a node. Both lists share this one source.
    auto source = std::make_shared<rt::QueueListSource<Row>>(
        tree,
        [](const Row& r) {
          rt::ListRow out;
          out.text = r.text.str();
          out.level = r.level;
          return out;
        },
        [](Row& r, int32_t level) { r.level = level; });
    window.bind_list(TREE, source);
    window.bind_list(DROP, source);
    window.bind(FIND, find);
    window.bind_flag(CHECK, exact);
    window.open();
    ASSERT_TRUE(window.next_event());
    ASSERT_EQ(window.event_number(), rt::ev::OpenWindow);
  }
  // Closes the window while the display is still set, since the base class removes it.
  // ClosedWindowEndsItsLoop has closed the window already, so close() has to bear a second call.
  void TearDown() override {
    window.close();
    OnScreen::TearDown();
  }

  Input input(Kind kind, int32_t field = 0) const {
    Input in;
    in.kind = kind;
    in.window = window.id();
    in.field = field;
    return in;
  }
  // The next event the window manager would see; a marker posted behind the input
  // tells "no event" apart from a hang.
  int32_t next_after(const Input& in) {
    // If the input raises an event, that event is returned and the marker is still queued; the
    // caller has to take it with another next_event() before the next call, or that call would
    // return the old marker. If the input raises none, the marker itself is returned and nothing
    // is left behind.
    rt::send_input(in);
    window.post(kMarker, 0);
    EXPECT_TRUE(window.next_event());
    return window.event_number();
  }
  // The tree and the two variables are bound to the window and are declared before it, so they are
  // destroyed after it.
  rt::Queue<Row> tree;
  rt::FString<10> find;
  uint8_t exact = 0;
  rt::Window window{make_description()};
};

TEST_F(WindowTest, EachInputWritesItsValueAndRaisesItsEvent) {
  // One input with the event number and field it must lead to. An event of kMarker says that the
  // input is applied without raising anything. The check is left null where there is no written
  // value to look at.
  struct Case {
    const char* what;
    Input in;
    int32_t event;
    int32_t field;
    std::function<void(WindowTest&)> check;
  };
  auto in = [this](Kind k, int32_t field, const std::function<void(Input&)>& fill) {
    Input i = input(k, field);
    if (fill) fill(i);
    return i;
  };
  // The cases run in this order on the same window and build on each other: "uncheck" proves
  // something only because "check" has set the flag to 1 just before.
  const Case cases[] = {
      {"press", in(Kind::Pressed, BUTTON, nullptr), rt::ev::Accepted, BUTTON, nullptr},
      {"select", in(Kind::Select, TREE, [](Input& i) { i.row = 3; }), rt::ev::NewSelection, TREE,
       [](WindowTest& t) { EXPECT_EQ(t.window.choice(TREE), 3); }},
      {"activate", in(Kind::Activate, TREE, [](Input& i) { i.row = 4; }), rt::ev::Accepted, TREE,
       [](WindowTest& t) { EXPECT_EQ(t.window.prop(TREE, rt::prop::Selected), 4); }},
      {"choose", in(Kind::Choose, DROP, [](Input& i) { i.row = 5; }), rt::ev::Accepted, DROP,
       [](WindowTest& t) { EXPECT_EQ(t.window.choice(DROP), 5); }},
      {"check", in(Kind::Check, CHECK, [](Input& i) { i.value = 1; }), rt::ev::Accepted, CHECK,
       [](WindowTest& t) { EXPECT_EQ(t.exact, 1); }},
      {"uncheck", in(Kind::Check, CHECK, [](Input& i) { i.value = 0; }), rt::ev::Accepted, CHECK,
       [](WindowTest& t) { EXPECT_EQ(t.exact, 0); }},
      {"text", in(Kind::Text, FIND, [](Input& i) { i.text = "ayuda"; }), kMarker, 0,
       [](WindowTest& t) { EXPECT_EQ(t.find.view(), "ayuda     "); }},
      {"long text", in(Kind::Text, FIND, [](Input& i) { i.text = std::string(300, 'x') + "y"; }),
       kMarker, 0, [](WindowTest& t) { EXPECT_EQ(t.find.view(), "xxxxxxxxxx"); }},
      {"resize",
       in(Kind::Resize, 0,
          [](Input& i) {
            i.width = 300;
            i.height = 400;
          }),
       rt::ev::Sized, 0,
       [](WindowTest& t) {
         // A resize replaces width and height, 205 by 362 until now, and leaves the position at 0,
         // 0.
         EXPECT_EQ(t.window.geometry(0), (rt::Rect{0, 0, 300, 400}));
       }},
      {"close", in(Kind::Close, 0, nullptr), rt::ev::CloseWindow, 0,
       [](WindowTest& t) { EXPECT_TRUE(t.window.is_open()); }},  // the manager decides
      {"plain key", in(Kind::Key, 0, [](Input& i) { i.value = 'Q'; }), kMarker, 0,
       [](WindowTest& t) { EXPECT_EQ(t.window.last_key(), 'Q'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(next_after(c.in), c.event);
    EXPECT_EQ(window.field(), c.field);
    // An event raised by input carries that input along, and the marker is still waiting behind
    // it. In the other cases next_after has already consumed the marker.
    if (c.event != kMarker) {
      ASSERT_TRUE(window.event().input.has_value());
      EXPECT_EQ(window.event().input->kind, c.in.kind);
      ASSERT_TRUE(window.next_event());  // the marker behind it
      EXPECT_EQ(window.event_number(), kMarker);
    }
    if (c.check) c.check(*this);
  }
}

TEST_F(WindowTest, KeysRaiseAlertsOrAcceptTheFocusedControl) {
  window.alert(rt::key::AltF12);
  // The second call for the same key is there to show that a key is registered once.
  window.alert(rt::key::AltF12);
  EXPECT_EQ(window.alert_keys().size(), 1u);

  Input k = input(Kind::Key);
  k.value = rt::key::AltF12;
  EXPECT_EQ(next_after(k), rt::ev::AlertKey);
  EXPECT_EQ(window.keycode(), rt::key::AltF12);
  EXPECT_EQ(window.field(), 0);
  ASSERT_TRUE(window.next_event());

  // Enter with nothing focused does nothing; on the list it accepts the row there.
  k.value = rt::key::Enter;
  EXPECT_EQ(next_after(k), kMarker);
  // Selecting a row also gives the list the focus, which is what makes the next Enter count for
  // TREE and its row 2.
  window.select(TREE, 2);
  EXPECT_EQ(next_after(k), rt::ev::Accepted);
  EXPECT_EQ(window.field(), TREE);
  EXPECT_EQ(window.choice(TREE), 2);
  ASSERT_TRUE(window.next_event());

  // Sets the last key at once, with no event taken in between.
  window.presskey(rt::key::MouseLeft2);
  EXPECT_EQ(window.last_key(), rt::key::MouseLeft2);
}

TEST_F(WindowTest, NodeOpenAndCloseWriteTheLevelSignAndRedisplay) {
  // At the start rows 1, 2 and 4 show. Opening row 4 turns its level from -1 to 1 and brings in
  // row 5; closing row 1 then turns 1 into -1 and hides rows 2 and 3, which leaves 1, 4 and 5.
  Input open = input(Kind::NodeOpen, TREE);
  open.row = 4;
  EXPECT_EQ(next_after(open), kMarker);
  EXPECT_EQ(tree.row(4).level, 1);
  EXPECT_EQ(window.shown_rows(TREE), (std::vector<int32_t>{1, 2, 4, 5}));

  Input close = input(Kind::NodeClose, TREE);
  close.row = 1;
  EXPECT_EQ(next_after(close), kMarker);
  EXPECT_EQ(tree.row(1).level, -1);
  EXPECT_EQ(window.shown_rows(TREE), (std::vector<int32_t>{1, 4, 5}));

  // The display was told straight away, without the manager redisplaying.
  const auto shown = screen.latest(window.id());
  ASSERT_TRUE(shown.has_value());
  // The snapshot carries the hidden rows as well, counted from 0: index 3 is row 4 of the queue,
  // although only three rows are shown now.
  EXPECT_EQ(shown->controls.at(1).rows.at(0).level, -1);
  EXPECT_EQ(shown->controls.at(1).rows.at(3).level, 1);
}

TEST_F(WindowTest, InputThatNoUserCouldGiveIsNotApplied) {
  std::vector<Input> refused;
  Input i = input(Kind::Pressed, BUTTON);
  i.window = window.id() + 1000;  // unknown window
  refused.push_back(i);
  refused.push_back(input(Kind::Pressed, 99));  // no such control
  i = input(Kind::Select, TREE);
  // The tree has five rows, so 0 and 6 lie just outside the valid range.
  for (int32_t bad_row : {0, -1, 6}) {
    i.row = bad_row;
    refused.push_back(i);
  }
  i = input(Kind::NodeOpen, TREE);
  i.row = 9;
  refused.push_back(i);
  i = input(Kind::Resize);
  i.width = -5;
  refused.push_back(i);
  for (const Input& r : refused) {
    EXPECT_EQ(next_after(r), kMarker) << static_cast<int>(r.kind) << " field " << r.field;
  }
  // None of the refused selections may have left a trace in the list's choice.
  EXPECT_EQ(window.choice(TREE), 0);

  // A disabled or hidden control, or one on a hidden tab, takes no input.
  const std::pair<int32_t, int32_t> blocks[] = {
      {BUTTON, rt::prop::Disable}, {BUTTON, rt::prop::Hide}, {TAB, rt::prop::Hide}};
  // For the hidden tab the press goes to ONTAB and the text to FIND, both of them on the tab and
  // not hidden themselves. The property is reset at the end of each round so that only one block
  // is in force at a time, and the accepted press after the loop shows that unhiding the tab
  // restores its controls.
  for (auto [field, property] : blocks) {
    window.set_prop(field, property, 1);
    EXPECT_EQ(next_after(input(Kind::Pressed, BUTTON == field ? BUTTON : ONTAB)), kMarker);
    Input text = input(Kind::Text, FIND);
    text.text = "no";
    if (field == TAB) {
      EXPECT_EQ(next_after(text), kMarker);
      EXPECT_EQ(find.view(), "          ");
    }
    window.set_prop(field, property, 0);
  }
  EXPECT_EQ(next_after(input(Kind::Pressed, ONTAB)), rt::ev::Accepted);
}

TEST_F(WindowTest, ClosedWindowEndsItsLoop) {
  const int32_t id = window.id();
  // Queued before the close on purpose: next_event() must report the end of the loop even though
  // an event is still waiting, and must not consume it.
  window.post(rt::ev::Accepted, BUTTON);
  window.close();
  EXPECT_FALSE(window.next_event());
  EXPECT_FALSE(screen.latest(id).has_value());
  rt::send_input(input(Kind::Pressed, BUTTON));  // to a closed window: dropped
  // What stays queued is the post made before closing, for whoever loops next.
  const auto left = rt::poll_event();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->number, rt::ev::Accepted);
  EXPECT_FALSE(rt::poll_event().has_value());
}

TEST_F(WindowTest, PropertiesStartFromTheDescriptionAndKeepAnyNumber) {
  EXPECT_EQ(window.geometry(TREE), (rt::Rect{4, 61, 198, 298}));
  EXPECT_EQ(window.prop(0, rt::prop::DockAllowed), rt::dock::Left | rt::dock::Float);
  EXPECT_EQ(window.prop(0, rt::prop::DockCurrent), rt::dock::Left);
  // A property number that was not set reads as 0, and one that is set keeps its value whatever
  // the number is.
  EXPECT_EQ(window.prop(0, 0x7C86), 0);
  window.set_prop(0, 0x7C86, 10);
  window.set_prop(TREE, 0x7CFD, 10);
  EXPECT_EQ(window.prop(0, 0x7C86), 10);
  const auto props = window.window_props();
  EXPECT_EQ(props.at(0x7C86), 10);
  EXPECT_EQ(props.at(rt::prop::Height), 362);
  EXPECT_EQ(props.count(0x7CFD), 0u);  // a control's property is not the window's

  EXPECT_FALSE(window.hidden());
  window.set_prop(0, rt::prop::Hide, 1);
  EXPECT_TRUE(window.hidden());
}

TEST_F(WindowTest, SnapshotShowsBoundValuesAndTheListsRows) {
  // Bound variables are written directly and the window is not told, so the display has the new
  // values only after display() reads them.
  find = "Registro";
  exact = 1;
  window.set_title("Sistema de Corvena");
  window.set_prop(ONTAB, rt::prop::Disable, 1);
  window.select(TREE, 2);
  window.display();

  const auto s = screen.latest(window.id());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->title, "Sistema de Corvena");
  EXPECT_EQ(s->thread, 1);
  EXPECT_EQ(s->focus, TREE);
  EXPECT_EQ(s->dock_allowed, rt::dock::Left | rt::dock::Float);
  ASSERT_EQ(s->controls.size(), 8u);
  EXPECT_EQ(s->controls[0].text, "Go");
  EXPECT_EQ(s->controls[1].selected, 2);
  // 0 while the list has its full height; only a list too small for its rows names a first row, as
  // the end of this test shows.
  EXPECT_EQ(s->controls[1].first_shown, 0);
  ASSERT_EQ(s->controls[1].rows.size(), 5u);
  EXPECT_EQ(s->controls[1].rows[2].text, "A.1.x");
  EXPECT_EQ(s->controls[5].value, 1);
  EXPECT_EQ(s->controls[6].text, "Registro");  // clipped
  EXPECT_TRUE(s->controls[7].disabled);
  EXPECT_EQ(screen.window_of(1)->window, window.id());
  EXPECT_EQ(screen.open_windows().size(), 1u);

  // A list squeezed to one row shows the row selected in it first.
  window.set_prop(TREE, rt::prop::Height, 1);
  window.select(TREE, 4);
  EXPECT_EQ(window.snapshot().controls[1].first_shown, 4);
}

// A redisplay that changes no row hands the display the rows it had already, and
// any change to the queue, whichever way it is made, is read again.
TEST_F(WindowTest, RedisplayRereadsTheRowsOnlyAfterTheQueueChanged) {
  // Takes a new snapshot on each call, so comparing two results tells whether the rows were read
  // again in between.
  const auto tree_rows = [&] { return window.snapshot().controls[1].rows; };
  const rt::ListRows before = tree_rows();
  window.select(TREE, 3);
  window.set_prop(0, 0x7C86, 10);
  EXPECT_TRUE(tree_rows().same_as(before));
  EXPECT_TRUE(window.snapshot().controls[4].rows.same_as(window.snapshot().controls[4].rows));
  tree.get(2);  // a fetch changes the buffer only
  EXPECT_TRUE(tree_rows().same_as(before));

  rt::Queue<Row> other;
  other.buffer().text = "Z";
  other.add();
  // The changes run in this order on one tree, and each starts from what the one before left.
  // "add", for instance, takes level 1 from the row that "put" fetched into the buffer.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"put",
       [&] {
         tree.get(1);
         tree.buffer().text = "A'";
         tree.put();
       }},
      {"add",
       [&] {
         tree.buffer().text = "C";
         tree.add();
       }},
      {"sort", [&] { tree.sort([](const Row& r) { return -r.level; }); }},
      {"remove",
       [&] {
         tree.get(1);
         tree.remove();
       }},
      {"row written in place", [&] { tree.row_mut(1).text = "in place"; }},
      {"node opened by the user",
       [&] {
         Input open = input(Kind::NodeOpen, TREE);
         // After the sort and the removal row 2 is the former first row, at level 1 and so open
         // already. The level written is the same as before, yet the write counts as a change and
         // the rows must be read again.
         open.row = 2;
         EXPECT_EQ(next_after(open), kMarker);
       }},
      {"another queue's rows copied in", [&] { tree = other; }},
      {"emptied", [&] { tree.free(); }},
  };
  for (const auto& [what, change] : changes) {
    // Taken again just before each change, so that each one is judged by itself and not by an
    // earlier difference.
    const rt::ListRows seen = tree_rows();
    change();
    const rt::ListRows now = tree_rows();
    EXPECT_FALSE(now.same_as(seen)) << what;
    ASSERT_EQ(now.size(), static_cast<std::size_t>(tree.records())) << what;
    for (int32_t i = 1; i <= tree.records(); ++i) {
      // List rows count from 0, queue rows from 1.
      EXPECT_EQ(now[static_cast<std::size_t>(i - 1)].text, tree.row(i).text.str()) << what;
      EXPECT_EQ(now[static_cast<std::size_t>(i - 1)].level, tree.row(i).level) << what;
    }
  }

  // Another source bound to the list is read, even at the same version.
  window.bind_list(TREE, std::make_shared<rt::QueueListSource<Row>>(other, [](const Row& r) {
                     // The prefix tells which source was read, as the queue holds only "Z". No
                     // function for writing a level is given, and none is needed for a list that
                     // is only read.
                     return rt::ListRow{.text = "other " + r.text.str()};
                   }));
  ASSERT_EQ(tree_rows().size(), 1u);
  EXPECT_EQ(tree_rows()[0].text, "other Z");
}

// A display may keep a snapshot after its window has gone: the description it
// carries is shared, not borrowed from the window.
TEST(WindowSnapshot, SharesTheDescriptionAndOutlivesTheWindow) {
  rt::WindowSnapshot kept;
  {
    rt::Window window(make_description());
    kept = window.snapshot();
    // Compares addresses, not contents: the snapshot must hold the very description the window
    // uses, which is why it stays valid once the window is destroyed.
    EXPECT_EQ(kept.description.get(), &window.description());
    auto shared = std::make_shared<const rt::WindowDescription>(make_description());
    rt::Window one(shared), two(shared);
    EXPECT_EQ(&one.description(), &two.description());  // a shared description is not copied
  }
  ASSERT_NE(kept.description, nullptr);
  EXPECT_EQ(kept.description->description, "Test$Window");
  EXPECT_EQ(kept.description->controls.size(), 8u);
}

// Only the thread that made a window may change it; the checked builds stop the
// program at the first change from anywhere else.
TEST(WindowOwner, AChangeFromAnotherThreadStopsTheProgram) {
  if (!rt::owner_checks()) GTEST_SKIP() << "this build does not check owner threads";
  // In this style the child process runs the test from its start instead of continuing from a bare
  // fork, which suits a statement that starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Change = std::function<void(rt::Window&)>;
  // The names are also the expected output: the death message must contain the name of the method
  // that made the change, so a name here has to match its method.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"set_prop", [](rt::Window& w) { w.set_prop(BUTTON, rt::prop::Hide, 1); }},
      {"select", [](rt::Window& w) { w.select(TREE, 1); }},
      {"set_title", [](rt::Window& w) { w.set_title("x"); }},
      {"display", [](rt::Window& w) { w.display(); }},
      {"alert", [](rt::Window& w) { w.alert(rt::key::AltF11); }},
  };
  for (const auto& change : changes) {
    EXPECT_DEATH(
        {
          rt::Window window(make_description());
          std::thread other([&] { change.second(window); });
          other.join();
        },
        std::string(change.first) + " on window .* only its own thread")
        << change.first;
  }
  // Its own thread changes it freely.
  rt::Window window(make_description());
  // The window was made on this thread, so the same changes must all go through; a check that
  // stopped the owner as well would end the test program here.
  for (const auto& [what, change] : changes) change(window);
}

TEST_F(WindowTest, ShownRowsFollowEveryAncestor) {
  struct Case {
    std::vector<int32_t> levels;
    std::vector<int32_t> shown;
  };
  // A closed row hides the deeper rows behind it until one at its own depth or above comes. In 1,
  // -2, 3, 2, 3 the second row hides the third, and the fourth, again at depth 2, ends that, so 1,
  // 2, 4 and 5 show. In -2, 1 nothing deeper follows the closed row, so nothing is hidden.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}},
      {{-1, 2, 3, 1}, {1, 4}},
      {{1, -2, 3, 2, 3}, {1, 2, 4, 5}},
      {{1, 3, -1, 3}, {1, 2, 3}},  // a skipped depth still hangs on the nearer row
      {{-2, 1}, {1, 2}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    tree.free();
    for (int32_t level : c.levels) {
      tree.buffer().level = level;
      tree.add();
    }
    EXPECT_EQ(window.shown_rows(TREE), c.shown);
  }
  // A control that is not a list has no rows to show and gives an empty result.
  EXPECT_TRUE(window.shown_rows(BUTTON).empty());
}

TEST_F(WindowTest, DescribeControlsInDescriptionOrder) {
  window.set_prop(BUTTON, rt::prop::Hide, 1);
  window.set_prop(TREE, rt::prop::Width, 291);
  const Record d = window.describe_controls();
  std::vector<std::string> names;
  // Relies on a record keeping its names in the order they were added; sorted by name, ?BUTTON7
  // would come second.
  for (const auto& [name, value] : d.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"?BUTTON1", "?LIST1", "?SHEET1", "?TAB1", "?LIST2",
                                             "?EXACT", "?FIND", "?BUTTON7"}));
  // A hidden control is still described, with its full geometry.
  EXPECT_EQ(d["?BUTTON1"], Record::parse(R"({"hidden":true,"disabled":false,"x":3,"y":46,
                                             "width":199,"height":14})"));
  EXPECT_EQ(d["?LIST1"]["width"], 291);
}

TEST_F(WindowTest, InspectIsAnsweredInsideTheLoop) {
  rt::trace::Recorder recorder;
  window.set_title("T");
  window.set_prop(0, rt::prop::Hide, 1);
  // The Inspect event is answered by next_event() itself and not returned, so the loop's owner
  // sees only the marker behind it while the dump record is already written.
  rt::post(rt::ev::Inspect, 0, 1);
  window.post(kMarker, 0);
  ASSERT_TRUE(window.next_event());
  EXPECT_EQ(window.event_number(), kMarker);
  ASSERT_EQ(recorder.of("dump").size(), 1u);
  EXPECT_EQ(
      recorder.of("dump")[0],
      Record::parse(R"({"event":"dump","thread":1,"procedure":"","title":"T","hidden":true})"));

  // An inspector takes the place of the default content: procedure, title and hidden are gone from
  // the second dump, and only the event, the thread and what the inspector adds remain.
  window.set_inspector([](Record& r) { r["rows"] = 5; });
  rt::deliver(1, event_numbered(rt::ev::Inspect));
  window.post(kMarker, 0);
  ASSERT_TRUE(window.next_event());
  EXPECT_EQ(recorder.of("dump").at(1), Record::parse(R"({"event":"dump","thread":1,"rows":5})"));
}

TEST_F(WindowTest, MessageIsAskedOfTheDisplayAndTraced) {
  rt::trace::Recorder recorder;
  screen.queue_answer(rt::button::Yes);
  EXPECT_EQ(screen.pending_answers(), 1u);
  // Button values are single bits and are added up to offer several: 64 + 2 is traced as the list
  // 2, 64. The one queued answer is used up here.
  EXPECT_EQ(rt::message("Uno| dos", "ORDAV VERSION ", rt::icon::Information,
                        rt::button::Cancel + rt::button::Yes, rt::button::Cancel, 2),
            rt::button::Yes);
  // With no answer left the call returns 0 instead of waiting, and the request is kept with the
  // thread and the window it came from. No default button is named, so the trace shows null for
  // it.
  EXPECT_EQ(rt::message("q", "c", rt::icon::Exclamation, rt::button::Yes + rt::button::No), 0);

  const auto unanswered = screen.take_unanswered();
  ASSERT_EQ(unanswered.size(), 1u);
  EXPECT_EQ(unanswered[0].text, "q");
  EXPECT_EQ(unanswered[0].thread, 1);
  EXPECT_EQ(unanswered[0].window, window.id());
  EXPECT_TRUE(screen.take_unanswered().empty());

  const auto messages = recorder.of("message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], Record::parse(R"({"event":"message","thread":1,"text":"Uno| dos",
      "caption":"ORDAV VERSION ","icon":32516,"buttons":[2,64],"default":64,"answer":2})"));
  EXPECT_EQ(messages[1]["buttons"], Record::parse("[2,4]"));
  EXPECT_TRUE(messages[1]["default"].is_null());
  EXPECT_EQ(messages[1]["answer"], 0);
}

TEST(Display, SilentUntilOneIsSetAndInputForNoWindowIsDropped) {
  // With no display set a message returns 0 at once, so code that asks a question does not block
  // in a program without a screen.
  rt::set_display(nullptr);
  EXPECT_EQ(rt::message("t", "c", 0, rt::button::Ok), 0);
  rt::Input in;
  in.window = 987654;
  rt::send_input(in);
  EXPECT_FALSE(rt::poll_event().has_value());
}

TEST(Display, WakeupRunsOnThePosterOnceTheEventIsQueued) {
  bool queued_when_woken = false;
  int wakes = 0;
  // The callback runs inside deliver, so the count can be read without waiting. It refers to
  // locals of this test and is therefore removed before they go; an event delivered after that is
  // still queued but wakes nobody.
  rt::set_wakeup(1, [&] {
    ++wakes;
    queued_when_woken = true;
  });
  rt::deliver(1, event_numbered(3));
  rt::set_wakeup(1, nullptr);
  rt::deliver(1, event_numbered(4));
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(queued_when_woken);
  EXPECT_EQ(rt::poll_event()->number, 3);
  EXPECT_EQ(rt::poll_event()->number, 4);
}

// A procedure that runs a window until it is closed, as a started module would.
std::atomic<int32_t> g_window_id{0};
const rt::WindowDescription& shared_description() {
  // Built on the first call and kept for the rest of the program, so the reference stays valid on
  // whichever thread runs the window.
  static const rt::WindowDescription d = make_description();
  return d;
}
void window_procedure() {
  rt::Window w(shared_description());
  w.set_title("Child");
  w.open();
  // The id is published after the window is open, and the test reads it only after wait_idle().
  g_window_id = w.id();
  while (w.next_event()) {
    // A Close input only raises this event; the window stays open until its own loop calls
    // close(). next_event() then returns false, the procedure returns and the thread ends.
    if (w.event_number() == rt::ev::CloseWindow) w.close();
  }
}

TEST(WindowThread, InputReachesTheOwningThreadAndDumpNamesItsProcedure) {
  rt::HeadlessDisplay screen;
  // Set before the thread starts, because the window announces itself to the display as soon as it
  // opens.
  rt::set_display(&screen);
  rt::trace::Recorder recorder;
  const rt::ThreadNo t =
      rt::start(rt::Procedure{"Test:Child", &window_procedure, nullptr}, Ordav::kStartStack);
  ASSERT_NE(t, 0);
  // Returns once the child has opened its window and is waiting for events, so the snapshot and
  // the id can be read without a sleep.
  rt::wait_idle();
  const auto shown = screen.window_of(t);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->procedure, "Test:Child");
  EXPECT_EQ(shown->window, g_window_id.load());

  rt::post(rt::ev::Inspect, 0, t);
  rt::wait_idle();
  ASSERT_EQ(recorder.of("dump").size(), 1u);
  EXPECT_EQ(recorder.of("dump")[0]["procedure"], "Test:Child");
  EXPECT_EQ(recorder.of("dump")[0]["thread"], t);

  testwin::send(rt::Input::Kind::Close, g_window_id);
  // Waits for the window's thread to end before the display is unset, since the thread still uses
  // the local screen while it closes its window.
  rt::join_all();
  EXPECT_FALSE(screen.window_of(t).has_value());
  rt::set_display(nullptr);
}

}  // namespace
