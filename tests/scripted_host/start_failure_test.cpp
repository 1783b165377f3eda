// The scripted host in this process, so that START can be made to fail the way a
// refused thread creation fails: a command that could not do its work is an error,
// never a success that leaves later commands acting on another window.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string_view>

#include "display/headless/headless_display.h"
#include "host/common/module_loader.h"
#include "host/common/trace_output.h"
#include "host/headless/scripted_host.h"
#include "runtime/display.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace {

TEST(ScriptedHostStart, AnOpenWhoseThreadCannotStartEndsTheScript) {
  rt::HeadlessDisplay display;
  rt::set_display(&display);
  host::TraceWatch watch;
  host::HostObjects objects;
  host::LoadedModule module;
  const auto opened = module.open(ORDAV_LIB_DIR "/libordav.so");
  ASSERT_TRUE(opened.ok()) << opened.fault().text();
  rt::trace::Recorder recorder;

  // The second panel's thread is refused; the first one opens as usual.
  std::atomic<int> panels{0};
  rt::testing::set_start_failure([&](const rt::Procedure& p) {
    return std::string_view(p.name) == "Ordav:TreeApp" && ++panels == 2;
  });
  std::istringstream script("open\nopen\ndump\n");
  host::ScriptedHost scripted(module, display, watch, objects);
  const int status = scripted.run(script);
  rt::testing::set_start_failure(nullptr);
  scripted.close_everything();
  module.close();
  rt::set_display(nullptr);

  EXPECT_EQ(status, 2);
  const auto errors = recorder.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["line"], 2);
  EXPECT_NE(errors[0]["message"].get<std::string>().find("could not be started"), std::string::npos)
      << errors[0].dump();
  // Nothing ran after the failed open: the first panel was never asked for a dump.
  EXPECT_TRUE(recorder.of("dump").empty());
}

}  // namespace
