// The administration console's audit page on a store with a million audit entries
// (SQLite): the newest page, a page deep in the trail, and pages filtered by user,
// by action and by actor, each the 50 entries the console shows at once.
//
// The trail is appended in batches of 10,000 entries, one transaction each, as the
// store's own writer appends; building it takes a few seconds before the first run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "security/store.h"

namespace {

constexpr int64_t kEntries = 1000000;
constexpr std::size_t kPage = 50;

struct Trail {
  std::string folder;
  std::unique_ptr<sec::Store> store;
  int64_t middle_id = 0;
  Trail() {
    folder = std::filesystem::temp_directory_path() /
             ("ordav-audit-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sec::OpenOptions o;
    o.create = true;
    o.password_cost = sec::PasswordCost::Minimal;
    store = sec::Store::open(folder + "/security.db", o);
    store->initialize({"jefa", "clave-de-medida", "ADM", "CORVENA", ""}, {"bench", "bench"});
    std::vector<sec::AuditEntry> batch;
    const char* actions[] = {"sign-in", "procedure-started", "sign-out", "sign-in-failed"};
    for (int64_t i = 0; i < kEntries; ++i) {
      sec::AuditEntry e;
      e.actor = i % 1000 == 0 ? "jefa" : "u" + std::to_string(i % 5000);
      e.origin = "desktop@bench";
      e.action = actions[i % 4];
      e.user = "u" + std::to_string(i % 5000);
      e.application = "CORVENA";
      e.procedure = "Pelun:BrwANS";
      batch.push_back(std::move(e));
      if (batch.size() == 10000) {
        store->append_audit(batch);
        batch.clear();
      }
    }
    store->append_audit(batch);
    sec::AuditFilter newest;
    newest.limit = 1;
    middle_id = store->query_audit(newest).front().id / 2;
  }
  ~Trail() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Trail& trail() {
  static Trail t;
  return t;
}

void BM_AuditPage(benchmark::State& state, sec::AuditFilter filter, bool deep) {
  Trail& t = trail();
  filter.limit = kPage;
  if (deep) filter.before_id = t.middle_id;
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = t.store->query_audit(filter).size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

sec::AuditFilter by_user(const char* user) {
  sec::AuditFilter f;
  f.user = user;
  return f;
}
sec::AuditFilter by_action(const char* action) {
  sec::AuditFilter f;
  f.action = action;
  return f;
}
sec::AuditFilter by_actor(const char* actor) {
  sec::AuditFilter f;
  f.actor = actor;
  return f;
}

BENCHMARK_CAPTURE(BM_AuditPage, newest, sec::AuditFilter{}, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AuditPage, middle, sec::AuditFilter{}, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AuditPage, user_newest, by_user("u4242"), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AuditPage, user_middle, by_user("u4242"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AuditPage, action_newest, by_action("sign-out"), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AuditPage, actor_newest, by_actor("jefa"), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AuditPage, actor_rare, by_actor("nadie"), false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
