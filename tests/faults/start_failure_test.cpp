// START refused at every place the navigation panel starts a procedure. A start
// that fails counts as nothing started: the panel stays as it was (shown, no
// notification to thread 1, no window, no message), nothing is registered, and the
// next choice of the same row starts the procedure as usual.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "display/headless/headless_display.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "ordav/module/module.h"
#include "runtime/display.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "tests/common/windows.h"

namespace {

void RunTreeApp() { TreeApp(); }
constexpr rt::Procedure kTreeApp{"Ordav:TreeApp", &RunTreeApp, nullptr};

// How the user reaches a start: a row of the tree accepted, or a button pressed.
struct StartPath {
  const char* procedure;  // as START names it
  const char* row;        // the tree row accepted; null: `button` is pressed
  const char* button;
  bool last_row = false;  // the row's text appears twice: take the last one
};

void PrintTo(const StartPath& path, std::ostream* out) { *out << path.procedure; }

const StartPath kPaths[] = {
    {"Pelun:BrwANSF", "Calificacion de Factores", nullptr},
    {"Pelun:WinAnalisis", "Analisis", nullptr},
    {"Pelun:SlcANS", "De Preparacion", nullptr},
    {"Pelun:SlcANSF", "De Calificacion", nullptr},
    {"Fesh:SlcEMP", "Empleados", nullptr},
    {"Pelun:BrwANS", "Preparacion del Analisis", nullptr},
    {"Pelun:BrwLMT", "Factores Integrales", nullptr},
    {"Brask:BrwOFI", "Oficios", nullptr},
    {"Brask:BrwOFN", "Niveles", nullptr},
    {"Hiln:BrwTHY", "Registro", nullptr, true},
    {"Hiln:TreeAyuda", "Buscar Ayuda sobre...", nullptr},
    {"Jorap:TreeApp", "Modulo de Administracion", nullptr},
    {"Dulvo:BrwBAT", nullptr, "?BUTTON1"},
};

class StartFailure : public ::testing::TestWithParam<StartPath> {
 protected:
  void SetUp() override {
    rt::set_display(&display_);
    Rundel::reset_session();
    Kevo55::policy::reset();
    // With the hide option a start that succeeds puts the panel away and tells
    // thread 1; one that fails must do neither.
    Kevo::OCULTAARBOL.set(rt::CString<21>("1"));
    tree_ = rt::start(kTreeApp, 25000);
    ASSERT_NE(tree_, 0);
    rt::wait_idle();
    ASSERT_TRUE(display_.window_of(tree_).has_value());
    act(rt::Input::Kind::Pressed, field("?BUTTON7"));  // every node open
  }
  void TearDown() override {
    rt::testing::set_start_failure(nullptr);
    testwin::close_every_window(display_);
    Rundel::reset_session();
    rt::set_display(nullptr);
  }

  rt::WindowSnapshot panel() const { return *display_.window_of(tree_); }

  int32_t field(std::string_view name) const {
    for (const auto& c : panel().description->controls) {
      if (c.name == name) return c.field;
    }
    ADD_FAILURE() << "no control " << name;
    return 0;
  }

  int32_t row_of(const char* text, bool last) const {
    const auto snapshot = panel();
    int32_t found = 0;
    for (const auto& c : snapshot.controls) {
      if (c.field != field("?LIST1")) continue;
      for (std::size_t i = 0; i < c.rows.size(); ++i) {
        if (c.rows[i].text.rfind(text, 0) == 0) {
          found = static_cast<int32_t>(i + 1);
          if (!last) return found;
        }
      }
    }
    return found;
  }

  void act(rt::Input::Kind kind, int32_t field, int32_t row = 0) {
    rt::Input input;
    input.kind = kind;
    input.window = panel().window;
    input.field = field;
    input.row = row;
    rt::send_input(input);
    rt::wait_idle();
    while (rt::poll_event()) {
    }
  }

  void start_it(const StartPath& path) {
    if (path.row != nullptr) {
      const int32_t row = row_of(path.row, path.last_row);
      ASSERT_NE(row, 0) << path.row;
      act(rt::Input::Kind::Activate, field("?LIST1"), row);
    } else {
      act(rt::Input::Kind::Pressed, field(path.button));
    }
  }

  // The thread START gave the procedure in the records, if START was asked at all.
  static std::optional<int64_t> started(const rt::trace::Recorder& r, const char* procedure) {
    std::optional<int64_t> thread;
    for (const auto& s : r.of("start")) {
      if (s["procedure"] == procedure) thread = s["thread"].get<int64_t>();
    }
    return thread;
  }

  rt::HeadlessDisplay display_;
  rt::ThreadNo tree_ = 0;
};

TEST_P(StartFailure, LeavesThePanelAsItWasAndTheNextChoiceStarts) {
  const StartPath& path = GetParam();
  const std::size_t windows_before = display_.open_windows().size();
  {
    rt::trace::Recorder recorder;
    rt::testing::set_start_failure(
        [&path](const rt::Procedure& p) { return std::string_view(p.name) == path.procedure; });
    start_it(path);
    rt::testing::set_start_failure(nullptr);

    EXPECT_EQ(started(recorder, path.procedure), 0) << "START was not asked, or not refused";
    EXPECT_FALSE(panel().hidden);
    for (const auto& n : recorder.of("notify")) {
      EXPECT_FALSE(n["to"] == 1 && n["code"] == 2) << n.dump();
    }
    EXPECT_EQ(display_.open_windows().size(), windows_before);
    EXPECT_TRUE(recorder.of("message").empty());
    EXPECT_TRUE(display_.take_unanswered().empty());
    EXPECT_EQ(GLO::QVARIA.access()->records(), 0);
  }

  // Nothing of the failure is left to get in the way of the next choice.
  rt::trace::Recorder recorder;
  start_it(path);
  const auto thread = started(recorder, path.procedure);
  ASSERT_TRUE(thread.has_value());
  EXPECT_NE(*thread, 0);
  EXPECT_EQ(display_.open_windows().size(), windows_before + 1);
  if (path.row != nullptr) {
    // An accepted row's start puts the panel away and names the thread to thread 1.
    EXPECT_TRUE(panel().hidden);
    bool told = false;
    for (const auto& n : recorder.of("notify")) {
      told = told || (n["to"] == 1 && n["code"] == 2 && n["parameter"] == *thread);
    }
    EXPECT_TRUE(told);
  } else {
    EXPECT_FALSE(panel().hidden);  // the button's start leaves the panel where it is
  }
  if (std::string_view(path.procedure) == "Jorap:TreeApp") {
    auto q = GLO::QVARIA.access();
    ASSERT_EQ(q->records(), 1);
    EXPECT_EQ(+q->row(1).THREADNO, *thread);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStart, StartFailure, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<StartPath>& param) {
                           std::string name;
                           for (const char c : std::string_view(param.param.procedure))
                             name += c == ':' ? '_' : c;
                           return name;
                         });

}  // namespace
