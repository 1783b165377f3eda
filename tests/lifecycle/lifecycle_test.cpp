// Loading, Init, Kill and unloading the module exactly as a host does: dlopen,
// plain-name lookups, dlclose. Every test loads a fresh copy, so the once-only
// flags start cleared.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"

namespace {

using InitFn = void (*)(cl::ErrorClass*, cl::INIClass*);
using KillFn = void (*)();

const std::vector<std::string> kOrder = {"Brask", "Kevo55", "Pelun",  "Fesh",
                                         "Dulvo", "Hiln",   "Rundel", "Jorap"};

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(ORDAV_LIB_DIR "/libordav.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    init = reinterpret_cast<InitFn>(dlsym(handle, "Init"));
    kill = reinterpret_cast<KillFn>(dlsym(handle, "Kill"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(kill, nullptr);
    ASSERT_NE(dlsym(handle, "TreeApp"), nullptr);
    host_errors.label = "host";
    host_settings.label = "host";
  }
  void TearDown() override {
    if (handle != nullptr) dlclose(handle);
  }

  std::vector<std::string> Modules(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& r : recorder.of(event)) out.push_back(r["module"]);
    return out;
  }

  rt::trace::Recorder recorder;
  void* handle = nullptr;
  InitFn init = nullptr;
  KillFn kill = nullptr;
  cl::ErrorClass host_errors;
  cl::INIClass host_settings;
};

TEST(LifecycleLoad, DlopenAndDlcloseRunTheLoadAndUnloadHooks) {
  rt::trace::Recorder recorder;
  void* handle = dlopen(ORDAV_LIB_DIR "/libordav.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_EQ(recorder.of("load").size(), 1u);
  EXPECT_EQ(recorder.of("load")[0]["module"], "Ordav");
  EXPECT_TRUE(recorder.of("unload").empty());
  dlclose(handle);
  ASSERT_EQ(recorder.of("unload").size(), 1u);
  // The library is really gone: nothing of it stays mapped after its last close.
  EXPECT_EQ(dlopen(ORDAV_LIB_DIR "/libordav.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Any other exported symbol (a copy of a standard-library template, a class-library
// destructor) is one that a library loaded with us may bind to, which pins the module.
TEST(LifecycleLoad, ExportsOnlyItsThreeEntryPoints) {
  FILE* nm = popen("nm -D --defined-only --format=posix " ORDAV_LIB_DIR "/libordav.so", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[4096];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string name(line);
    exported.insert(name.substr(0, name.find(' ')));
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, (std::set<std::string>{"Init", "Kill", "TreeApp"}));
}

TEST_F(Lifecycle, InitWithTwoNullsKeepsTheModulesOwnReporter) {
  init(nullptr, nullptr);
  EXPECT_EQ(Modules("init"), kOrder);
  for (const auto& r : recorder.of("init")) {
    EXPECT_TRUE(r["errors"].is_null());
    EXPECT_TRUE(r["settings"].is_null());
  }
  // Every file manager of this thread reports to the module's own reporter.
  for (int i = 1; i <= Rundel::kFileManagers; ++i) {
    ASSERT_NE(Rundel::file_managers()[i - 1].errors(), nullptr) << i;
    ASSERT_EQ(Rundel::file_managers()[i - 1].errors()->label, "module") << i;
  }
}

TEST_F(Lifecycle, InitAdoptsTheHostReporterAndPassesArgumentsOnAsReceived) {
  init(&host_errors, nullptr);
  for (int i = 1; i <= Rundel::kFileManagers; ++i)
    ASSERT_EQ(Rundel::file_managers()[i - 1].errors(), &host_errors);
  for (const auto& r : recorder.of("init")) {
    EXPECT_EQ(r["errors"], "host");
    EXPECT_TRUE(r["settings"].is_null());
  }
}

TEST_F(Lifecycle, OnlyTheCallingThreadsFileManagersAreGivenTheReporter) {
  cl::ErrorClass* other_thread_sees = &host_errors;
  init(&host_errors, &host_settings);
  std::thread([&] { other_thread_sees = Rundel::file_managers().front().errors(); }).join();
  EXPECT_EQ(other_thread_sees, nullptr);
}

// The file managers live in the root module, which outlives this one: after unload
// none may point at the reporter the unload hook deleted. A host's reporter is the
// host's to keep or free, so that one stays.
TEST_F(Lifecycle, UnloadLeavesNoFileManagerOnTheFreedReporter) {
  struct Case {
    const char* name;
    cl::ErrorClass* given;
    cl::ErrorClass* after_unload;
  };
  const Case cases[] = {
      {"module's own reporter", nullptr, nullptr},
      {"host's reporter", &host_errors, &host_errors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (handle == nullptr) {
      handle = dlopen(ORDAV_LIB_DIR "/libordav.so", RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(handle, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe): one thread
      init = reinterpret_cast<InitFn>(dlsym(handle, "Init"));
    }
    init(c.given, nullptr);
    ASSERT_NE(Rundel::file_managers().front().errors(), nullptr);
    dlclose(handle);
    handle = nullptr;
    for (int i = 1; i <= Rundel::kFileManagers; ++i)
      ASSERT_EQ(Rundel::file_managers()[i - 1].errors(), c.after_unload) << "file manager " << i;
  }
}

TEST_F(Lifecycle, InitAndKillEachActOnceInTheSameOrder) {
  init(&host_errors, &host_settings);
  cl::ErrorClass other;
  init(&other, nullptr);  // changes nothing
  EXPECT_EQ(Rundel::file_managers().front().errors(), &host_errors);
  kill();
  kill();
  EXPECT_EQ(Modules("init"), kOrder);
  EXPECT_EQ(Modules("kill"), kOrder);  // the same order, not the reverse
}

TEST_F(Lifecycle, KillBeforeInitStillLeavesOneInitAndOneKill) {
  kill();
  init(nullptr, &host_settings);
  kill();
  init(nullptr, nullptr);
  EXPECT_EQ(Modules("kill"), kOrder);
  EXPECT_EQ(Modules("init"), kOrder);
  ASSERT_FALSE(recorder.of("init").empty());
  EXPECT_EQ(recorder.of("init")[0]["settings"], "host");
}

TEST_F(Lifecycle, ConcurrentFirstCallsStillActOnce) {
  constexpr int kThreads = 8;
  for (KillFn fn : {KillFn{nullptr}, kill}) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (fn == nullptr) {
          init(nullptr, nullptr);
        } else {
          fn();
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(Modules("init").size(), kOrder.size());
  EXPECT_EQ(Modules("kill").size(), kOrder.size());
}

}  // namespace
