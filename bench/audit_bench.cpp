// The audit trail at a million entries, on both back ends: a filtered page of 100
// entries as the administration console asks for it (goal: 5 ms or less), newest
// first, for each filter the tool offers and a page deep in the trail; and the whole
// trail exported and imported by ordav-admin (goal: 100 MB of resident memory or less
// whatever the trail's size), with their times.
//
// The entries are written straight into the audit table in one statement per back end
// (2,000 users, nine actions, one a second from 2026-01-01), so the stores fill in
// seconds, outside the trail's hash chain. PostgreSQL runs in a throwaway cluster this program
// starts and stops (tests/security/pg_cluster.sh); without PostgreSQL 15 installed it is left out.
//   audit_bench [--entries N] [Google Benchmark's options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_places.h"
#include "bench/beside_floor.h"
#include "security/store.h"

extern char** environ;

namespace {

// The bench store's first administrator, who signs in for the tool's runs.
constexpr const char* kAdmin = "admin";
constexpr const char* kAdminPassword = "clave-de-medida-2026";

int64_t entries = 1000000;

bench::Places* places = nullptr;

// An entry's columns, from its number i; only how its time is written and where the
// numbers come from differ between the back ends.
const char* const kInsert = R"(
INSERT INTO audit (at, actor, origin, action, user_name, user_key, application, proc_name, detail)
)";
const char* const kColumnsAfterTime = R"(,
       'u' || (i % 2000), 'desktop@pc' || (i % 50),
       CASE WHEN i % 10000 = 0 THEN 'user-unlocked'
            ELSE (CASE i % 8 WHEN 0 THEN 'sign-in' WHEN 1 THEN 'sign-out'
                             WHEN 2 THEN 'sign-in-failed' WHEN 3 THEN 'procedure-refused'
                             ELSE 'procedure-started' END) END,
       'u' || (i % 2000), 'U' || (i % 2000), 'CORVENA', 'Pelun:BrwANS', 'thread ' || (i % 90)
)";

std::string sqlite_fill() {
  return std::string(
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)") +
         kInsert + "SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', 1767225600 + i, 'unixepoch')" +
         kColumnsAfterTime + "FROM n";
}

std::string pg_fill() {
  return std::string(kInsert) +
         R"(SELECT to_char(timestamp '2026-01-01' + i * interval '1 second',
                          'YYYY-MM-DD"T"HH24:MI:SS".000Z"'))" +
         kColumnsAfterTime + "FROM generate_series(1, $1::bigint) AS i";
}

// The administrator's verifier at the standard cost, as in a person's store: the tool
// checks it (Argon2id, 64 MiB) at every run, and one made cheaper it would hash anew.
void make_store(const std::string& address) {
  sec::OpenOptions options;
  options.create = true;
  auto store = sec::Store::open(address, options);
  store->initialize({kAdmin, kAdminPassword, "ADM", "CORVENA", ""}, {"bench", "bench"});
}

bool fill_sqlite() {
  make_store(places->sqlite());
  sqlite3* db = nullptr;
  if (sqlite3_open(places->sqlite().c_str(), &db) != SQLITE_OK) return false;
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(db, sqlite_fill().c_str(), -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(st, 1, entries);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  if (!ok) std::fprintf(stderr, "audit_bench: %s\n", sqlite3_errmsg(db));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

bool start_and_fill_postgres() {
  if (!places->start_postgres("ordav_audit_bench")) return false;
  make_store(places->postgres());
  PGconn* c = PQconnectdb(places->postgres().c_str());
  const std::string n = std::to_string(entries);
  const char* values[] = {n.c_str()};
  // The entries are written as they are, out of the hash chain: a trigger linking each
  // to the one before would take minutes, and no page read here looks at the links.
  PQclear(PQexec(c, "ALTER TABLE audit DISABLE TRIGGER audit_chain"));
  PGresult* r = PQexecParams(c, pg_fill().c_str(), 1, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(PQexec(c, "ALTER TABLE audit ENABLE TRIGGER audit_chain"));
  if (!ok) std::fprintf(stderr, "audit_bench: %s\n", PQerrorMessage(c));
  PQclear(r);
  // What the server's autovacuum does within a minute of such a load.
  PQclear(PQexec(c, "ANALYZE audit"));
  PQfinish(c);
  return ok;
}

struct Page {
  const char* name;
  sec::AuditFilter filter;
};

std::vector<Page> pages() {
  return {
      {"latest", {"", "", "", 100}},
      {"user", {"u1234", "", "", 100}},
      {"common_action", {"", "procedure-started", "", 100}},
      {"rare_action", {"", "user-unlocked", "", 100}},
      {"recent_since", {"", "", "2026-01-12T00:00:00Z", 100}},
      {"old_since", {"", "", "2026-01-01T00:00:00Z", 100}},
      {"user_and_action", {"u1234", "sign-in-failed", "", 100}},
      {"user_and_absent_action", {"u1234", "sign-in", "", 100}},
      {"user_page_deep", {"u1234", "", "", 100, "", "", entries / 2}},
      {"whole_page_deep", {"", "", "", 100, "", "", entries / 2}},
  };
}

void BM_AuditPage(benchmark::State& state, const std::string* address,
                  const sec::AuditFilter& filter) {
  auto store = sec::Store::open(*address);
  std::size_t got = 0;
  for (auto _ : state) got = store->query_audit(filter).size();
  state.counters["entries"] = static_cast<double>(got);
  state.counters["goal_ms"] = 5;
}

// ordav-admin run as a person would, its peak resident memory and time.
struct ToolRun {
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;
};

// The peak resident memory of the process `pid`, from its own /proc entry (VmHWM):
// what its image alone used, in KiB; 0 when it cannot be read.
double own_peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  }
  return 0;
}

// `input` is the file standard input reads: the administrator's password.
//
// The peak is read as the tool ends: the benchmark traces it for that one event only
// and reads VmHWM while the process still has its memory. The kernel's figure for a
// child (ru_maxrss) would not do: a child spawned from this process carries this
// process's own peak across the exec, so a small tool reads as large as the benchmark.
// Where tracing is refused, that upper bound is what is reported.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto begin = std::chrono::steady_clock::now();
  ToolRun r;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    const bool traced = ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) == 0;
    double peak_kib = 0;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) == pid && WIFSTOPPED(status)) {
      int deliver = WSTOPSIG(status);
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        peak_kib = own_peak_kib(pid);
        deliver = 0;
      } else if (status >> 16 == PTRACE_EVENT_STOP) {
        deliver = 0;
      }
      ptrace(PTRACE_CONT, pid, nullptr, deliver);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_mib = (traced && peak_kib > 0 ? peak_kib : static_cast<double>(usage.ru_maxrss)) / 1024;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return r;
}

void BM_ExportAndImport(benchmark::State& state, const std::string* address, const char* into) {
  const std::string tool = ORDAV_BIN_DIR "/ordav-admin";
  const std::string file = places->folder() + "/export-" + into + ".json";
  const std::string target = places->folder() + "/" + into + ".db";
  // The tool signs the store's administrator in, as an operator does.
  const std::string password = places->folder() + "/operator-password";
  std::ofstream(password) << kAdminPassword << '\n';
  ToolRun alone, out, in;
  for (auto _ : state) {
    std::filesystem::remove(file);
    // The floor: the same sign-in and a command that reads next to nothing.
    alone = run_tool({tool, "--store", *address, "--as", kAdmin, "--password-stdin", "status"},
                     password);
    out = run_tool(
        {tool, "--store", *address, "--as", kAdmin, "--password-stdin", "export", "--output", file},
        password);
    in = run_tool({tool, "--store", std::string(into) == "postgresql" ? *address : target, "--as",
                   kAdmin, "--password-stdin", "import", file},
                  password);
    if (alone.status != 0 || out.status != 0 || in.status != 0)
      state.SkipWithError("ordav-admin failed");
  }
  state.counters["sign_in_alone_peak_MiB"] = alone.peak_mib;
  state.counters["export_s"] = out.seconds;
  state.counters["export_peak_MiB"] = out.peak_mib;
  state.counters["import_s"] = in.seconds;
  state.counters["import_peak_MiB"] = in.peak_mib;
  state.counters["goal_peak_MiB"] = 100;
  std::error_code ignored;
  state.counters["export_MiB"] =
      static_cast<double>(std::filesystem::file_size(file, ignored)) / (1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
      entries = std::max<int64_t>(1000, std::atoll(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  bench::Places all("audit-bench");
  if (all.folder().empty()) return 1;
  places = &all;
  std::fprintf(stderr, "writing %lld audit entries into each store...\n",
               static_cast<long long>(entries));
  if (!fill_sqlite()) return 1;
  const bool pg = start_and_fill_postgres();
  for (const Page& p : pages()) {
    benchmark::RegisterBenchmark((std::string("BM_AuditPage/sqlite/") + p.name).c_str(),
                                 BM_AuditPage, &all.sqlite(), p.filter)
        ->Unit(benchmark::kMillisecond);
    if (pg) {
      benchmark::RegisterBenchmark((std::string("BM_AuditPage/postgresql/") + p.name).c_str(),
                                   BM_AuditPage, &all.postgres(), p.filter)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_ExportAndImport/sqlite", BM_ExportAndImport, &all.sqlite(),
                               "sqlite")
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  if (pg) {
    benchmark::RegisterBenchmark("BM_ExportAndImport/postgresql", BM_ExportAndImport,
                                 &all.postgres(), "postgresql")
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  }
  bench::BesideFloor reporter;
  reporter.run("The audit trail at " + std::to_string(entries) + " entries");
  for (const char* back_end : {"sqlite", "postgresql"}) {
    if (!pg && std::strcmp(back_end, "postgresql") == 0) continue;
    const std::string on = std::string(", ") + back_end;
    for (const Page& p : pages()) {
      reporter.figure_line(("a page of 100, " + std::string(p.name) + on).c_str(),
                           std::string("BM_AuditPage/") + back_end + "/" + p.name, "", "ms", 5);
    }
    const std::string transfer = std::string("BM_ExportAndImport/") + back_end + "/iterations:1";
    reporter.figure_line(("ordav-admin status (the sign-in alone)" + on).c_str(), transfer,
                         "sign_in_alone_peak_MiB", "MiB", 0);
    reporter.figure_line(("export, peak resident" + on).c_str(), transfer, "export_peak_MiB", "MiB",
                         100, "sign_in_alone_peak_MiB");
    reporter.figure_line(("import, peak resident" + on).c_str(), transfer, "import_peak_MiB", "MiB",
                         100, "sign_in_alone_peak_MiB");
    reporter.figure_line(("export, time" + on).c_str(), transfer, "export_s", "s", 0);
    reporter.figure_line(("import, time" + on).c_str(), transfer, "import_s", "s", 0);
  }
  return 0;
}
