// Cold start of the desktop host, side by side with the toolkit's floors, as a person
// meets it. Each round starts every program once, in an order that turns with the
// round, as fresh processes on the platform the environment names (offscreen unless
// --xcb), and reads their reports (host/desktop/first_paint.h):
//
//   sign-in   ordav-host --signin-paint on an SQLite store this program makes, to
//             the painted sign-in window, beside ordav-minimal-signin (a main window
//             and a sign-in dialog of the same controls)
//   panel     ordav-host --first-paint, a demonstration user signed in on a
//             throwaway store, to the panel's painted rows, beside
//             ordav-minimal-dock (a main window, a dock and a tree of the same rows);
//             and the time from the sign-in's acceptance (after its one password
//             check) to the painted panel
//   demo      ordav-host --demo --first-paint, no store at all
//
// Medians, their ratios beside the goals, peak resident memory at the paint, the
// shared objects each has loaded then, the CPU time each used to its exit (steadier
// than the clock when the machine is busy), and the load average before and after.
//
// Usage: ordav-qt-startup [--xcb] [ROUNDS]   (default 21; --xcb: on $DISPLAY)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  std::map<std::string, double> at_ms;  // each report line, ms after the spawn
  double objects = 0;
  double peak_kib = 0;
  double cpu_ms = 0;  // user and system, spawn to exit: steadier than the clock on a busy machine
};

Run run_once(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return {};
  }
  Run r;
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("objects ", 0) == 0) {
        r.objects = std::atof(line.c_str() + 8);
      } else if (line.rfind("peak-kib ", 0) == 0) {
        r.peak_kib = std::atof(line.c_str() + 9);
      } else if (!r.at_ms.contains(line)) {
        r.at_ms[line] = now;
      }
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  r.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.at_ms.contains("painted");
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::string text = "?";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f) != nullptr) {
      text = line;
      text = text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
    }
    std::fclose(f);
  }
  return text;
}

struct Program {
  Program(std::string n, std::vector<std::string> a) : name(std::move(n)), argv(std::move(a)) {}
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> paint, accepted_to_paint, objects, kib, cpu;
};

void print_pair(const char* what, const Program& ours, const Program& floor, double goal,
                double memory_goal) {
  const double h = median(ours.paint), f = median(floor.paint);
  const double hk = median(ours.kib), fk = median(floor.kib);
  std::printf("%s\n", what);
  for (const Program* p : {&ours, &floor}) {
    std::printf("  %-22s median %6.1f ms  CPU %6.1f ms  peak %5.1f MiB  %3.0f shared objects\n",
                p->name.c_str(), median(p->paint), median(p->cpu), median(p->kib) / 1024,
                median(p->objects));
  }
  std::printf("  ratio %.2f", h / f);
  if (goal > 0) std::printf(" (goal <= %.2f)", goal);
  std::printf("   CPU ratio %.2f   memory ratio %.2f", median(ours.cpu) / median(floor.cpu),
              hk / fk);
  if (memory_goal > 0) std::printf(" (goal <= %.2f)", memory_goal);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool xcb = false;
  int rounds = 21;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--xcb") == 0) {
      xcb = true;
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  // The environment the programs inherit, set before any thread exists: a home of
  // their own, so no person's settings or layout play a part.
  char home_template[] = "/tmp/ordav-startup-XXXXXX";
  if (mkdtemp(home_template) == nullptr) return 1;
  const std::string home = home_template;
  // NOLINTBEGIN(concurrency-mt-unsafe): no other thread exists
  if (!xcb) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (xcb) unsetenv("QT_QPA_PLATFORM");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  const std::string bin = ORDAV_BIN_DIR;
  const std::string store = home + "/security.db";
  const std::string init = "printf 'clave-de-medida-2026\\n' | " + bin + "/ordav-admin --store " +
                           store + " init --admin ADMIN --password-stdin >/dev/null";
  const int made = std::system(init.c_str());
  // NOLINTEND(concurrency-mt-unsafe)
  if (made != 0) {
    std::fprintf(stderr, "ordav-qt-startup: could not make the store with ordav-admin\n");
    return 1;
  }

  std::vector<Program> programs = {
      {"ordav-host (sign-in)", {bin + "/ordav-host", "--signin-paint", "--store", store}},
      {"ordav-minimal-signin", {bin + "/ordav-minimal-signin"}},
      {"ordav-host (panel)", {bin + "/ordav-host", "--first-paint"}},
      {"ordav-minimal-dock", {bin + "/ordav-minimal-dock"}},
      {"ordav-host --demo", {bin + "/ordav-host", "--demo", "--first-paint"}},
  };
  // The host's runs without a person go offscreen unless a platform is asked for.
  if (xcb) {
    for (Program& p : programs) {
      if (p.name.rfind("ordav-host", 0) == 0) p.argv.insert(p.argv.end(), {"-platform", "xcb"});
    }
  }
  // One unmeasured start of each, so all find the libraries and fonts in the cache.
  for (const Program& p : programs) {
    if (!run_once(p.argv).ok) {
      std::fprintf(stderr, "ordav-qt-startup: %s did not paint (is the build complete?)\n",
                   p.name.c_str());
      return 1;
    }
  }
  const std::string load_before = load_average();
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      Program& p = programs[(k + static_cast<std::size_t>(i)) % programs.size()];
      const Run r = run_once(p.argv);
      if (!r.ok) {
        std::fprintf(stderr, "ordav-qt-startup: round %d: %s failed\n", i + 1, p.name.c_str());
        return 1;
      }
      p.paint.push_back(r.at_ms.at("painted"));
      if (r.at_ms.contains("signed in"))
        p.accepted_to_paint.push_back(r.at_ms.at("painted") - r.at_ms.at("signed in"));
      p.objects.push_back(r.objects);
      p.kib.push_back(r.peak_kib);
      p.cpu.push_back(r.cpu_ms);
    }
  }
  std::printf("cold start, %d rounds, %s; load average %s before, %s after\n", rounds,
              xcb ? "on the X server of $DISPLAY" : "offscreen", load_before.c_str(),
              load_average().c_str());
  print_pair("start to the painted sign-in window (SQLite store)", programs[0], programs[1], 1.3,
             1.2);
  print_pair("start to the painted panel (a throwaway store, signed in)", programs[2], programs[3],
             0, 0);
  std::printf("  sign-in accepted to the painted panel: median %.1f ms\n",
              median(programs[2].accepted_to_paint));
  print_pair("start to the painted panel, --demo (no store)", programs[4], programs[3], 0, 0);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
