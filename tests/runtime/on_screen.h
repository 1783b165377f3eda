// Windows of a test's own on the test's thread (thread 1), shown on a headless
// screen: what an earlier case left in the thread's event queue is dropped before
// each case and after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "display/headless/headless_display.h"
#include "runtime/display.h"
#include "runtime/thread.h"

namespace testrt {

class OnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    drop_events();
    rt::set_display(&screen);
  }
  void TearDown() override {
    rt::set_display(nullptr);
    drop_events();
  }
  static void drop_events() {
    while (rt::poll_event()) {
    }
  }

  // Posted behind an input: seen first, it tells "no event" apart from a hang.
  static constexpr int32_t kMarker = 4242;

  rt::HeadlessDisplay screen;
};

}  // namespace testrt
