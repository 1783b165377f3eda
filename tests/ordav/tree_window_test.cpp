// What the scripted host cannot reach: a failing base Init, and the second Run's
// request when the user holds no rights.
#include <gtest/gtest.h>

#include <memory>

#include "classlib/toolbar_class.h"
#include "classlib/window_manager.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "ordav/module/module.h"
#include "ordav/treewindow/tree_window_manager.h"
#include "ordav/treewindow/window_description.h"
#include "runtime/trace.h"
#include "tests/ordav/panels.h"

namespace {

// Covers the ways a tree window ends early and the request it passes on. The first two cases call
// TreeApp() whole, on the test's own thread, and judge it by the trace and by the display having
// no window. The parameterised case drives the manager directly through Init, Run and Kill. Forced
// results and the policy outlast a case, so they are cleared here before the base TearDown, which
// resets neither.
class TreeWindow : public testpanels::PanelSession {
 protected:
  void TearDown() override {
    cl::testing::clear_results();
    Kevo55::policy::reset();
    PanelSession::TearDown();
  }
  rt::trace::Recorder recorder;
};

TEST_F(TreeWindow, FailingBaseInitEndsBeforeAnyQuestionOrWindow) {
  cl::testing::set_init_result(cl::Level::Program);
  // A marker value: if it is still there afterwards, no result was stored.
  Rundel::GLOBALRESPONSE = 77;
  TreeApp();
  EXPECT_TRUE(recorder.of("O_VERIFI").empty());
  EXPECT_TRUE(recorder.of("notify").empty());
  EXPECT_TRUE(display.open_windows().empty());
  EXPECT_NE(Rundel::GLOBALRESPONSE, 77);  // the base Run's result is stored
  // The procedure name given to the reporter is withdrawn again by Kill.
  ASSERT_NE(Ordav::CurrentErrors.load(), nullptr);
  EXPECT_EQ(Ordav::CurrentErrors.load()->procedure_name(), "");
}

TEST_F(TreeWindow, RefusedUserGetsNoWindowAndNoCatalogue) {
  Kevo55::policy::permit("Ordav:TreeApp", false);
  TreeApp();
  const auto asked = recorder.of("O_VERIFI");
  // Exactly one question means the refusal came before the catalogue was built, as building it
  // would have asked for its own keys too.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["procedure"], "Ordav:TreeApp");
  EXPECT_TRUE(recorder.of("notify").empty());
  EXPECT_TRUE(display.open_windows().empty());
  EXPECT_EQ(Kevo::PROCESO.get().clipped(), "Ordav:TreeApp");
}

// The first four values are the rights of the process, then the request handed to Run and the one
// that must reach the procedure.
struct RightsCase {
  uint8_t adi, mod, bor, veronly;
  uint8_t asked;
  uint8_t forwarded;
};

class SecondRun : public TreeWindow, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(SecondRun, ForcesViewOnlyWhenTheRightsAddUpToNothing) {
  const RightsCase& c = GetParam();
  Rundel::set_process_rights(c.adi, c.mod, c.bor, c.veronly);

  Ordav::TreeAppState st;
  // The manager is used without TreeApp() here, so the case gives the state its window before
  // Init.
  st.window = std::make_unique<rt::Window>(Ordav::TreeWindowDescription());
  cl::ToolbarClass toolbar;
  Ordav::TreeWindowManager manager(st, toolbar);
  ASSERT_EQ(manager.Init(), cl::Level::Benign);
  // Differs from the requests expected below, so a procedure that was never called shows up as a
  // mismatch.
  uint8_t seen = 255;
  manager.procedures.push_back([&seen](uint8_t request) {
    seen = request;
    return uint8_t{42};
  });
  // Run(1, ...) reaches the single procedure added above.
  EXPECT_EQ(manager.Run(1, c.asked), 42);  // the base result, unchanged
  EXPECT_EQ(seen, c.forwarded);
  manager.Kill();
}

// The request is replaced only when the sum of the four flags is 0. The view-only flag counts like
// the others: 0 + 0 + 0 + 1 is 1, so Insert goes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rights, SecondRun,
    ::testing::Values(RightsCase{0, 0, 0, 0, cl::Request::Change, cl::Request::ViewOnly},
                      RightsCase{0, 0, 0, 0, cl::Request::Insert, cl::Request::ViewOnly},
                      RightsCase{1, 0, 0, 0, cl::Request::Change, cl::Request::Change},
                      RightsCase{0, 0, 0, 1, cl::Request::Insert, cl::Request::Insert},
                      // The four flags add up as bytes: 128 + 128 is 0.
                      RightsCase{128, 128, 0, 0, cl::Request::Change, cl::Request::ViewOnly}));

}  // namespace
