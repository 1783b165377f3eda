// An office at once: 50 and 200 desktops sign in on one PostgreSQL store at the same
// moment, each with a connection of its own as a desktop makes it (open the store, sign
// in, the decisions loaded), and stay connected. Reported per round: the wall time until
// the last desktop is in (the benchmark's time), the slowest desktop, failures (goal:
// none), and the server's CPU per sign-in (goal: 5 ms or less), read from /proc: the
// time on CPU of every process of the cluster (/proc/PID/schedstat, nanoseconds), plus
// what the postmaster reaped of processes that ended meanwhile. Through the store's
// functions, as the desktops' own login role (ApiStore), which is how every desktop
// reaches a PostgreSQL store; beside it the way desktops once read the tables (as a
// role that may: SqlStore acting for a session), and the floor: as many bare
// connections at once, each answering one "SELECT 1". Then the connections and the
// sign-ins through the functions again, with the server loading PL/pgSQL once at its
// start (shared_preload_libraries), as an office is advised to.
//
// The users' verifiers are made at the minimal Argon2id cost: that cost is the desktop's
// own CPU, on its own machine, and would only make this one machine the bottleneck.
// The cluster is a throwaway one this program starts and stops
// (tests/security/pg_cluster.sh, max_connections 250); without PostgreSQL 15 installed
// there is nothing to measure.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_places.h"
#include "bench/beside_floor.h"
#include "security/api_schema.h"
#include "security/api_store.h"
#include "security/sql_store.h"
#include "security/store.h"

namespace {

constexpr int kMostDesktops = 200;
constexpr const char* kPassword = "clave-de-oficina-2026";

bench::Places* places = nullptr;
// The store's address as a desktop's own login role (a member of the store's desktop
// role, with no right on any table) sees it.
std::string desktop_address;

std::string desktop_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "d%03d", i);
  return name;
}

bool start_cluster() {
  if (!places->start_postgres("ordav_office")) return false;
  sec::OpenOptions options;
  options.create = true;
  options.password_cost = sec::PasswordCost::Minimal;
  auto store = sec::Store::open(places->postgres(), options);
  const sec::Actor actor{"bench", "office_bench"};
  store->initialize({"admin", kPassword, "ADM", "CORVENA", ""}, actor);
  store->add_group({"OPER", "Operadores"}, actor);
  store->set_rule({"CORVENA", sec::Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow,
                   sec::Rights::from_digits("1110")},
                  actor);
  for (int i = 0; i < kMostDesktops; ++i)
    store->add_user({desktop_name(i), "OPER", kPassword}, actor);
  const std::string role = "ordav_office_desk";
  PGconn* c = PQconnectdb(places->postgres().c_str());
  const std::string grant = "CREATE ROLE " + role + " LOGIN IN ROLE " +
                            sec::api_schema::role_names("ordav_office", {}).desktop;
  PQclear(PQexec(c, grant.c_str()));
  PQfinish(c);
  desktop_address = "host=" + places->cluster_folder() + " dbname=ordav_office user=" + role;
  return true;
}

// Nanoseconds on CPU of each live process of the cluster, and what the postmaster has
// reaped of its ended children (user and system time, from clock ticks).
struct ServerCpu {
  std::map<int, uint64_t> live;
  uint64_t reaped = 0;
};

uint64_t on_cpu(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

ServerCpu server_cpu() {
  ServerCpu cpu;
  std::ifstream pidfile(places->cluster_folder() + "/data/postmaster.pid");
  int postmaster = 0;
  pidfile >> postmaster;
  cpu.live[postmaster] = on_cpu(postmaster);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // After "pid (comm)": state, ppid, ... utime (14th field), stime, cutime, cstime.
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long long parent = 0;
    fields >> state >> parent;
    const int pid = std::stoi(name);
    if (pid == postmaster) {
      std::vector<long long> rest(13);
      for (auto& f : rest) fields >> f;  // fields 5 to 17: ... utime stime cutime cstime
      const long long ticks = rest[11] + rest[12];
      cpu.reaped = static_cast<uint64_t>(ticks) * 1000000000ULL /
                   static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    } else if (parent == postmaster) {
      cpu.live[pid] = on_cpu(pid);
    }
  }
  return cpu;
}

uint64_t used_between(const ServerCpu& before, const ServerCpu& after) {
  uint64_t total = after.reaped - before.reaped;
  for (const auto& [pid, ns] : after.live) {
    const auto was = before.live.find(pid);
    total += ns - (was != before.live.end() ? std::min(was->second, ns) : 0);
  }
  return total;
}

// What one desktop does: a store of its own, signed in; kept in `kept`. Through the
// store's functions, as the desktop's own login role, or (for comparison) through the
// tables, as a role that may read them.
bool sign_in_one(int i, std::unique_ptr<sec::Store>& kept, uint64_t& round_trips,
                 bool through_functions) {
  sec::OpenOptions options;
  options.access = sec::Access::Client;
  options.password_cost = sec::PasswordCost::Minimal;  // no upgrade to the standard cost
  auto store = through_functions
                   ? sec::open_api_store(sec::parse_address(desktop_address), options)
                   : sec::open_sql_store(sec::parse_address(places->postgres()), options);
  const auto result = store->sign_in(desktop_name(i), kPassword, "CORVENA",
                                     {desktop_name(i), "desktop@office-bench"});
  round_trips = store->round_trips();
  kept = std::move(store);
  return result.outcome == sec::SignInOutcome::SignedIn;
}

// The floor: a bare connection, one "SELECT 1", kept; what a server process costs to
// start and to answer at all.
struct Bare {
  PGconn* conn = nullptr;
  ~Bare() {
    if (conn != nullptr) PQfinish(conn);
  }
};
bool connect_one(Bare& kept) {
  kept.conn = PQconnectdb(places->postgres().c_str());
  if (PQstatus(kept.conn) != CONNECTION_OK) return false;
  PGresult* r = PQexec(kept.conn, "SELECT 1");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

template <typename Kept, typename Desktop>
void office_at_once(benchmark::State& state, Desktop desktop) {
  const int desktops = static_cast<int>(state.range(0));
  int failures = 0;
  double slowest_ms = 0, cpu_per_sign_in_ms = 0;
  uint64_t round_trips = 0;
  for (auto _ : state) {
    std::vector<Kept> stores(static_cast<std::size_t>(desktops));
    std::vector<uint64_t> trips(static_cast<std::size_t>(desktops));
    std::vector<double> took_ms(static_cast<std::size_t>(desktops));
    std::atomic<int> failed{0};
    std::latch ready(desktops + 1), go(1);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(desktops));
    for (int i = 0; i < desktops; ++i) {
      threads.emplace_back([&, i] {
        ready.count_down();
        go.wait();
        const auto began = std::chrono::steady_clock::now();
        try {
          const auto at = static_cast<std::size_t>(i);
          if (!desktop(i, stores[at], trips[at])) failed.fetch_add(1);
        } catch (const sec::StoreError& e) {
          if (failed.fetch_add(1) == 0) std::fprintf(stderr, "office_bench: %s\n", e.what());
        }
        took_ms[static_cast<std::size_t>(i)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
      });
    }
    ready.arrive_and_wait();
    const ServerCpu before = server_cpu();
    const auto began = std::chrono::steady_clock::now();
    go.count_down();
    for (auto& t : threads) t.join();
    const auto wall = std::chrono::steady_clock::now() - began;
    const ServerCpu after = server_cpu();
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    failures += failed.load();
    slowest_ms = std::max(slowest_ms, *std::max_element(took_ms.begin(), took_ms.end()));
    cpu_per_sign_in_ms =
        static_cast<double>(used_between(before, after)) / 1e6 / static_cast<double>(desktops);
    round_trips = *std::max_element(trips.begin(), trips.end());
    state.PauseTiming();
    stores.clear();  // every desktop signs off and disconnects before the next round
    state.ResumeTiming();
  }
  state.counters["failures"] = failures;
  state.counters["slowest_desktop_ms"] = slowest_ms;
  state.counters["server_cpu_ms_per_desktop"] = cpu_per_sign_in_ms;
  state.counters["round_trips_per_desktop"] = static_cast<double>(round_trips);
}

void BM_OfficeSignsIn(benchmark::State& state) {
  office_at_once<std::unique_ptr<sec::Store>>(
      state, [](int i, std::unique_ptr<sec::Store>& kept, uint64_t& trips) {
        return sign_in_one(i, kept, trips, false);
      });
}
void BM_OfficeSignsInThroughTheFunctions(benchmark::State& state) {
  office_at_once<std::unique_ptr<sec::Store>>(
      state, [](int i, std::unique_ptr<sec::Store>& kept, uint64_t& trips) {
        return sign_in_one(i, kept, trips, true);
      });
}
void BM_OfficeConnects(benchmark::State& state) {
  office_at_once<Bare>(state, [](int, Bare& kept, uint64_t& trips) {
    trips = 2;
    return connect_one(kept);
  });
}

// The server setting an office is advised (docs/security.md): PL/pgSQL loaded once by
// the server at its start, not by each new server process at its first function call.
// Made before the first row that wants it, outside its timing.
bool plpgsql_preloaded() {
  static const bool preloaded = [] {
    PGconn* c = PQconnectdb(places->postgres().c_str());
    PQclear(PQexec(c, "ALTER SYSTEM SET shared_preload_libraries = 'plpgsql'"));
    PQfinish(c);
    return places->restart_postgres();
  }();
  return preloaded;
}
void BM_OfficeConnectsPreloaded(benchmark::State& state) {
  if (!plpgsql_preloaded()) {
    state.SkipWithError("the cluster did not restart with plpgsql preloaded");
    return;
  }
  BM_OfficeConnects(state);
}
void BM_OfficeSignsInThroughTheFunctionsPreloaded(benchmark::State& state) {
  if (!plpgsql_preloaded()) {
    state.SkipWithError("the cluster did not restart with plpgsql preloaded");
    return;
  }
  BM_OfficeSignsInThroughTheFunctions(state);
}

// Where a sign-in's server time goes: the same desktop signing in again on the
// connection it already has, whose server process has read the store's catalogue and
// planned its statements once. What the first sign-in costs beyond this and a bare
// connection is that process's first look at the store.
void BM_SignInAgainOnAWarmConnection(benchmark::State& state) {
  std::unique_ptr<sec::Store> store;
  uint64_t trips = 0;
  if (!sign_in_one(0, store, trips, false)) {
    state.SkipWithError("the desktop could not sign in");
    return;
  }
  double cpu_ms = 0;
  for (auto _ : state) {
    const ServerCpu before = server_cpu();
    const auto began = std::chrono::steady_clock::now();
    const auto result = store->sign_in(desktop_name(0), kPassword, "CORVENA",
                                       {desktop_name(0), "desktop@office-bench"});
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    cpu_ms += static_cast<double>(used_between(before, server_cpu())) / 1e6;
    if (result.outcome != sec::SignInOutcome::SignedIn) state.SkipWithError("refused");
  }
  state.counters["server_cpu_ms_per_desktop"] = cpu_ms / static_cast<double>(state.iterations());
}

// One closing line: the median round of `row` for `desktops` at once, its server CPU
// per desktop beside that of as many bare connections (`floor`) and the goal, its
// failures, and the time until the last desktop was in.
void office_line(const bench::BesideFloor& reporter, const char* what, const std::string& row,
                 const std::string& floor, int desktops) {
  const std::string round = "/" + std::to_string(desktops) + "/iterations:1/repeats:5/manual_time";
  const bench::BesideFloor::Figure* ours = reporter.figure(row + round);
  const bench::BesideFloor::Figure* bare = reporter.figure(floor + round);
  const auto counter = [](const bench::BesideFloor::Figure* f, const char* name) {
    const auto found = f->counters.find(name);
    return found == f->counters.end() ? 0.0 : found->second.value;
  };
  if (ours == nullptr || bare == nullptr) {
    std::printf("  %3d desktops, %-30s not measured\n", desktops, what);
    return;
  }
  constexpr double kGoalMs = 5.0;
  const double cpu = counter(ours, "server_cpu_ms_per_desktop");
  std::printf(
      "  %3d desktops, %-30s %6.2f ms of server CPU each beside %.2f ms bare (%.2f beyond it)  "
      "goal <= %.0f ms %s; failures %.0f (median round); all in after %.0f ms\n",
      desktops, what, cpu, counter(bare, "server_cpu_ms_per_desktop"),
      cpu - counter(bare, "server_cpu_ms_per_desktop"), kGoalMs, cpu <= kGoalMs ? "met" : "MISSED",
      counter(ours, "failures"), ours->real_ns / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Places all("office-bench");
  places = &all;
  if (all.folder().empty() || !start_cluster()) {
    std::fprintf(stderr, "office_bench: no PostgreSQL 15 cluster could be started\n");
    return 0;
  }
  using Run = void (*)(benchmark::State&);
  const auto register_rounds = [](std::initializer_list<std::pair<const char*, Run>> rows) {
    for (const int desktops : {1, 50, 200}) {
      for (const auto& [name, run] : rows) {
        benchmark::RegisterBenchmark(name, run)
            ->Arg(desktops)
            ->Iterations(1)
            ->Repetitions(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  };
  register_rounds({{"BM_OfficeConnects", BM_OfficeConnects},
                   {"BM_OfficeSignsIn", BM_OfficeSignsIn},
                   {"BM_OfficeSignsInThroughTheFunctions", BM_OfficeSignsInThroughTheFunctions}});
  benchmark::RegisterBenchmark("BM_SignInAgainOnAWarmConnection", BM_SignInAgainOnAWarmConnection)
      ->Iterations(20)
      ->Repetitions(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Registered last, so that they run after every row of the server as installed.
  register_rounds({{"BM_OfficeConnectsPlpgsqlPreloaded", BM_OfficeConnectsPreloaded},
                   {"BM_OfficeSignsInThroughTheFunctionsPlpgsqlPreloaded",
                    BM_OfficeSignsInThroughTheFunctionsPreloaded}});
  bench::BesideFloor reporter;
  reporter.run(
      "An office at once: the server's CPU per desktop signing in, beside a bare connection");
  for (const int desktops : {50, 200}) {
    office_line(reporter, "through the functions", "BM_OfficeSignsInThroughTheFunctions",
                "BM_OfficeConnects", desktops);
    office_line(reporter, "the same, PL/pgSQL preloaded",
                "BM_OfficeSignsInThroughTheFunctionsPlpgsqlPreloaded",
                "BM_OfficeConnectsPlpgsqlPreloaded", desktops);
  }
  return 0;
}
