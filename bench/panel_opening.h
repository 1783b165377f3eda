// Opening the tree window up to a ready event loop, the measure the navigation
// module's benchmark and the security store's share: what Init costs, under whatever
// security service is in charge.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "classlib/toolbar_class.h"
#include "display/headless/headless_display.h"
#include "ordav/treewindow/tree_window_manager.h"
#include "ordav/treewindow/window_description.h"
#include "runtime/thread.h"

namespace bench {

// What the window's Kill left for this thread, so that no iteration pays for the last.
inline void drain_own_queue() {
  while (rt::poll_event()) {
  }
}

// Each iteration opens a tree window on a headless display; closing it is not timed.
inline void open_panels(benchmark::State& state) {
  rt::HeadlessDisplay display;
  rt::set_display(&display);
  for (auto _ : state) {
    Ordav::TreeAppState st;
    st.window = std::make_unique<rt::Window>(Ordav::TreeWindowDescription());
    cl::ToolbarClass toolbar;
    Ordav::TreeWindowManager manager(st, toolbar);
    if (manager.Init() != 0) state.SkipWithError("Init refused the window");
    state.PauseTiming();
    manager.Kill();
    drain_own_queue();
    state.ResumeTiming();
  }
  rt::set_display(nullptr);
}

}  // namespace bench
