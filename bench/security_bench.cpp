// The security service on a real store, beside the policy stand-in it replaces:
// O_VERIFI answered from a signed-in user's loaded decisions; opening a panel with a
// store of 10,000 users, 500 groups and 100,000 rules (SQLite and PostgreSQL, with the
// store round trips one opening makes); loading a user's decisions at sign-in; a name
// compared with its key; one Argon2id verification.
//
// The stores are seeded in one transaction (an import), so they build in seconds.
// PostgreSQL runs in a throwaway cluster this program starts and stops itself (the
// tests' tests/security/pg_cluster.sh); without PostgreSQL 15 installed those
// benchmarks are skipped.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_places.h"
#include "bench/beside_floor.h"
#include "bench/panel_opening.h"
#include "bench/signed_in.h"
#include "modules/kevo55/kevo55.h"
#include "modules/kevo55/store_session.h"
#include "runtime/thread.h"
#include "security/names.h"
#include "security/password.h"
#include "security/store.h"

namespace {

constexpr int kUsers = 10000;
constexpr int kGroups = 500;
constexpr int kRulesPerGroup = 100;  // 50,000
constexpr int kRulesPerUser = 5;     // 50,000 minus the one for everyone
constexpr const char* kPassword = "clave-de-medida-2026";
constexpr const char* kUser = "u04242";

// The questions a panel asks, less the two that look at the store for changes first
// (the panel's own, "Ordav:TreeApp", and the definition window's, "Kevo045"; the
// panel's opening below pays for those): what O_VERIFI costs when it only reads
// loaded decisions.
const char* const kKeys[] = {"JORAP",          "JORAP:TREEAPP", "AYUDASDELSISTEMA", "HILN:BRWTHY",
                             "HILN:TREEAYUDA", "HILN:GENAYUDA", "PELUN:BRWANS"};

bench::Places* places = nullptr;

sec::Contents big_store() {
  const std::string hash = sec::make_verifier(kPassword);
  sec::Contents c;
  c.schema_version = sec::kSchemaVersion;
  c.applications.push_back({"CORVENA", "Version 2.1"});
  auto code = [](const char* prefix, int n, int width) {
    std::string digits = std::to_string(n);
    return prefix + std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
  };
  for (int g = 0; g < kGroups; ++g) c.groups.push_back({code("G", g, 3), ""});
  for (int u = 0; u < kUsers; ++u) {
    sec::UserRecord r;
    r.user.name = code("u", u, 5);
    r.user.group = code("G", u % kGroups, 3);
    r.user.created_at = "2026-12-22T00:00:00.000Z";
    r.password_hash = hash;
    c.users.push_back(std::move(r));
  }
  const sec::Rights rights = sec::Rights::from_digits("1110");
  c.rules.push_back({"CORVENA", sec::Subject::everyone(), "*", sec::Effect::Allow, rights});
  for (int g = 0; g < kGroups; ++g) {
    for (int k = 0; k < kRulesPerGroup; ++k) {
      c.rules.push_back({"CORVENA", sec::Subject::group(code("G", g, 3)),
                         code("MOD", k % 8, 1) + ":PROC" + std::to_string(k),
                         k % 10 == 0 ? sec::Effect::Deny : sec::Effect::Allow, rights});
    }
  }
  for (int u = 0; u < kUsers; ++u) {
    for (int k = 0; k < kRulesPerUser && c.rules.size() < 100000; ++k) {
      c.rules.push_back({"CORVENA", sec::Subject::user(code("u", u, 5)),
                         "USR:PROC" + std::to_string(k), sec::Effect::Allow, rights});
    }
  }
  return c;
}

void seed(const std::string& address, const sec::Contents& contents) {
  sec::OpenOptions options;
  options.create = true;
  auto store = sec::Store::open(address, options);
  store->import_contents(contents, {"bench", "security_bench"});
}

// Signs kUser in on `address` (or, with "", puts the policy stand-in in charge).
bool sign_in(benchmark::State& state, const std::string& address) {
  return bench::sign_in(state, address, "bench", kUser, kPassword);
}

void BM_OVerifi(benchmark::State& state, const std::string* address) {
  if (!sign_in(state, *address)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Kevo55::O_VERIFI(kUser, "CORVENA     ", kKeys[i++ % std::size(kKeys)]));
  }
  Kevo55::store::leave();
}

// The tree window's Init up to a ready event loop: O_VERIFI for the panel and each
// guarded row, LEERSPR, LEERSCC for five controls, the catalogue and the window.
void BM_OpenPanel(benchmark::State& state, const std::string* address) {
  if (!sign_in(state, *address)) return;
  const auto store = Kevo55::store::current();
  const uint64_t trips_before = store ? store->round_trips() : 0;
  bench::open_panels(state);
  if (store) {
    state.counters["round_trips_per_opening"] =
        benchmark::Counter(static_cast<double>(store->round_trips() - trips_before) /
                           static_cast<double>(state.iterations()));
  }
  Kevo55::store::leave();
}

void BM_LoadDecisionsAtSignIn(benchmark::State& state, const std::string* address) {
  if (address->empty()) {
    state.SkipWithError("no PostgreSQL");
    return;
  }
  auto store = sec::Store::open(*address);
  std::size_t rules = 0;
  for (auto _ : state) {
    const auto decisions = store->load_decisions(kUser, "CORVENA");
    benchmark::DoNotOptimize(decisions.get());
    rules = decisions->explain("USR:PROC1").matched.size();
  }
  state.counters["rules_matched"] = static_cast<double>(rules);
}

// The candidates for the SQLite panel's check that nothing was committed elsewhere,
// on one WAL connection to the big store: the PRAGMA a statement costs; the write-
// ahead log's index header read through SQLite's own mapping of its shared memory
// (what the store does, the PRAGMA deciding only when the header moved); and a
// non-blocking read of an inotify watch on the store's folder.
struct RawSQLite {
  explicit RawSQLite(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; SELECT count(*) FROM store_info", nullptr, nullptr,
                 nullptr);
  }
  ~RawSQLite() { sqlite3_close_v2(db); }
  RawSQLite(const RawSQLite&) = delete;
  RawSQLite& operator=(const RawSQLite&) = delete;
  sqlite3* db = nullptr;
};

void BM_ChangeCheck_Pragma(benchmark::State& state) {
  RawSQLite c(places->sqlite());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c.db, "PRAGMA data_version", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

void BM_ChangeCheck_WalHeader(benchmark::State& state) {
  RawSQLite c(places->sqlite());
  std::array<uint32_t, 24> seen{}, now{};
  auto read = [&](std::array<uint32_t, 24>& out) {
    sqlite3_file* file = nullptr;
    sqlite3_file_control(c.db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    volatile void* region = nullptr;
    if (file == nullptr || file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK ||
        region == nullptr)
      return false;
    const auto* words = static_cast<const uint32_t*>(const_cast<const void*>(region));
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
    return true;
  };
  if (!read(seen)) {
    state.SkipWithError("no shared memory mapped");
    return;
  }
  for (auto _ : state) {
    read(now);
    benchmark::DoNotOptimize(now == seen);
  }
}

void BM_ChangeCheck_Inotify(benchmark::State& state) {
  RawSQLite c(places->sqlite());
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(fd, places->folder().c_str(),
                    IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
  alignas(inotify_event) char buffer[4096];
  for (auto _ : state) benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
  close(fd);
}

// A name compared with a stored key, as the panel's questions compare the user and
// the procedure: an ASCII name takes the path that neither allocates nor calls GLib;
// a name beyond ASCII is folded whole.
void BM_SameKey(benchmark::State& state, const char* name) {
  const std::string key = sec::name_key(name);
  for (auto _ : state) benchmark::DoNotOptimize(sec::same_key(name, key));
}

void BM_Argon2idVerification(benchmark::State& state) {
  const std::string hash = sec::make_verifier(kPassword);
  for (auto _ : state) benchmark::DoNotOptimize(sec::verify_password(kPassword, hash));
}

// One sign-in as a desktop makes it, the user's decisions loaded, on a store opened
// once: through the tables as their owner (the only way before the store had
// functions of its own), or as a client: what Store::open gives a desktop (on
// PostgreSQL, the store's functions once the desktops are sent through them; on
// SQLite the same code as the owner). The verifier is at the standard cost, so the
// Argon2id verification beside it is the floor.
void BM_SignIn(benchmark::State& state, const std::string* address, sec::Access access) {
  sec::OpenOptions options;
  options.access = access;
  auto store = sec::Store::open(*address, options);
  const uint64_t trips_before = store->round_trips();
  for (auto _ : state) {
    const auto result = store->sign_in(kUser, kPassword, "CORVENA", {kUser, "security_bench"});
    if (result.outcome != sec::SignInOutcome::SignedIn) {
      state.SkipWithError(sec::outcome_name(result.outcome));
      break;
    }
  }
  state.counters["round_trips_per_sign_in"] = benchmark::Counter(
      static_cast<double>(store->round_trips() - trips_before) /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
}

const std::string kPolicy;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Places all("security-bench");
  if (all.folder().empty()) return 1;
  places = &all;
  std::fprintf(stderr, "seeding %d users, %d groups, 100000 rules...\n", kUsers, kGroups);
  const sec::Contents contents = big_store();
  seed(all.sqlite(), contents);
  const bool pg = all.start_postgres("ordav_bench");
  if (pg) seed(all.postgres(), contents);

  benchmark::RegisterBenchmark("BM_OVerifi/policy", BM_OVerifi, &kPolicy);
  benchmark::RegisterBenchmark("BM_OVerifi/store_sqlite", BM_OVerifi, &all.sqlite());
  benchmark::RegisterBenchmark("BM_OpenPanel/policy", BM_OpenPanel, &kPolicy);
  benchmark::RegisterBenchmark("BM_OpenPanel/store_sqlite", BM_OpenPanel, &all.sqlite());
  if (pg) {
    benchmark::RegisterBenchmark("BM_OpenPanel/store_postgresql", BM_OpenPanel, &all.postgres());
  }
  benchmark::RegisterBenchmark("BM_LoadDecisionsAtSignIn/sqlite", BM_LoadDecisionsAtSignIn,
                               &all.sqlite())
      ->Unit(benchmark::kMicrosecond);
  if (pg) {
    benchmark::RegisterBenchmark("BM_LoadDecisionsAtSignIn/postgresql", BM_LoadDecisionsAtSignIn,
                                 &all.postgres())
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_ChangeCheck/pragma_data_version", BM_ChangeCheck_Pragma);
  benchmark::RegisterBenchmark("BM_ChangeCheck/wal_header_in_shared_memory",
                               BM_ChangeCheck_WalHeader);
  benchmark::RegisterBenchmark("BM_ChangeCheck/inotify_read", BM_ChangeCheck_Inotify);
  benchmark::RegisterBenchmark("BM_SameKey/ascii", BM_SameKey, "Pelun:BrwANSF  ");
  benchmark::RegisterBenchmark("BM_SameKey/beyond_ascii", BM_SameKey, "Begoña Núñez");
  benchmark::RegisterBenchmark("BM_Argon2idVerification", BM_Argon2idVerification)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SignIn/sqlite", BM_SignIn, &all.sqlite(), sec::Access::Client)
      ->Unit(benchmark::kMillisecond);
  if (pg) {
    benchmark::RegisterBenchmark("BM_SignIn/postgresql_tables", BM_SignIn, &all.postgres(),
                                 sec::Access::Owner)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SignIn/postgresql_client", BM_SignIn, &all.postgres(),
                                 sec::Access::Client)
        ->Unit(benchmark::kMillisecond);
  }
  bench::BesideFloor reporter;
  reporter.run("The security store beside the policy stand-in (medians, CPU time)");
  reporter.compare("O_VERIFI, a signed-in user's decisions", "BM_OVerifi/store_sqlite",
                   "BM_OVerifi/policy", 1.1);
  reporter.compare("opening a panel, SQLite store", "BM_OpenPanel/store_sqlite",
                   "BM_OpenPanel/policy", 1.15);
  if (pg) {
    reporter.compare("opening a panel, PostgreSQL store", "BM_OpenPanel/store_postgresql",
                     "BM_OpenPanel/policy", 0);
  }
  reporter.compare("a sign-in, SQLite, beside one Argon2id check", "BM_SignIn/sqlite",
                   "BM_Argon2idVerification", 0);
  // Before the cluster stops.
  Kevo55::store::leave();
  return 0;
}
