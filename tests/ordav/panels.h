// The panel's tests over a fresh session and policy and a headless display, the
// panels on threads of their own when a case opens many at once; whatever a case
// leaves open is closed after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/headless/headless_display.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "ordav/module/module.h"
#include "runtime/thread.h"
#include "tests/common/windows.h"

namespace testpanels {

inline void RunPanel() { TreeApp(); }

class PanelSession : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::set_display(&display);
    Rundel::reset_session();
    Kevo55::policy::reset();
  }
  void TearDown() override {
    testwin::close_every_window(display);
    rt::set_display(nullptr);
  }
  // Opens `count` panels: their windows, in the order their threads started (fewer
  // when one did not open).
  std::vector<int32_t> open_panels(int count) {
    static const rt::Procedure panel{"Ordav:TreeApp", &RunPanel, nullptr};
    return testwin::start_windows(display, panel, count);
  }

  rt::HeadlessDisplay display;
};

}  // namespace testpanels
