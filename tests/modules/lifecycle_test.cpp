// Init and Kill of the eight modules: each names the objects it was handed by their
// labels (null for a null pointer) and says when it is shut down.
#include <gtest/gtest.h>

#include <string>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "modules/kevo55/kevo55.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"

namespace {

using rt::trace::Record;

struct ModuleEntry {
  const char* name;
  void (*init)(cl::ErrorClass*, cl::INIClass*);
  void (*kill)();
};

const ModuleEntry kModules[] = {
    {"Brask", &Brask::Init, &Brask::Kill},    {"Kevo55", &Kevo55::Init, &Kevo55::Kill},
    {"Pelun", &Pelun::Init, &Pelun::Kill},    {"Fesh", &Fesh::Init, &Fesh::Kill},
    {"Dulvo", &Dulvo::Init, &Dulvo::Kill},    {"Hiln", &Hiln::Init, &Hiln::Kill},
    {"Rundel", &Rundel::Init, &Rundel::Kill}, {"Jorap", &Jorap::Init, &Jorap::Kill},
};

class ModuleLifecycle : public ::testing::TestWithParam<ModuleEntry> {};

TEST_P(ModuleLifecycle, TracesInitWithLabelsOrNullsAndKill) {
  const ModuleEntry& m = GetParam();
  cl::ErrorClass host_errors;
  host_errors.label = "host";
  cl::INIClass host_settings;
  host_settings.label = "host";
  cl::ErrorClass module_errors;  // labelled "module" by default
  cl::INIClass module_settings;

  rt::trace::Recorder recorder;
  m.init(&host_errors, &host_settings);
  m.init(nullptr, nullptr);
  m.init(&module_errors, nullptr);
  m.init(nullptr, &module_settings);
  m.kill();
  m.kill();

  const auto all = recorder.all();
  const std::vector<Record> expected = {
      {{"event", "init"}, {"module", m.name}, {"errors", "host"}, {"settings", "host"}},
      {{"event", "init"}, {"module", m.name}, {"errors", nullptr}, {"settings", nullptr}},
      {{"event", "init"}, {"module", m.name}, {"errors", "module"}, {"settings", nullptr}},
      {{"event", "init"}, {"module", m.name}, {"errors", nullptr}, {"settings", "module"}},
      {{"event", "kill"}, {"module", m.name}},
      {{"event", "kill"}, {"module", m.name}},
  };
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared as dumped text, so that the order of the members counts too.
    EXPECT_EQ(all[i].dump(), expected[i].dump()) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleLifecycle, ::testing::ValuesIn(kModules),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
