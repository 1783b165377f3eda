// Cold start of the desktop host to the first painted frame of its panel, side by
// side with the toolkit's floor (ordav-minimal-dock). Each round starts both, in
// alternating order, as fresh processes on the offscreen platform and takes the
// time from spawning to the program's "painted" line, and to its exit, and its peak
// resident memory. Prints the medians and their ratios.
//
// Usage: ordav-qt-startup [ROUNDS]   (default 21)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double paint_ms = -1;  // spawn to the "painted" line; negative when the program failed
  double exit_ms = -1;   // spawn to its exit
  double peak_kib = 0;   // peak resident memory
};

Run first_paint(const std::vector<std::string>& argv) {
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
  std::string seen;
  char buffer[256];
  double ms = -1;
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("painted\n") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  // Read on to the end, so that the program never blocks on a full pipe.
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.paint_ms = ms;
  r.exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  r.peak_kib = static_cast<double>(usage.ru_maxrss);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  // The environment the hosts inherit, set before any thread exists.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe)
  const std::string bin = ORDAV_BIN_DIR;
  const char* home = std::getenv("TMPDIR");
  setenv("HOME", home != nullptr ? home : "/tmp", 1);             // NOLINT(concurrency-mt-unsafe)
  setenv("XDG_RUNTIME_DIR", home != nullptr ? home : "/tmp", 1);  // NOLINT(concurrency-mt-unsafe)
  const std::vector<std::string> host{bin + "/ordav-host", "--first-paint"};
  const std::vector<std::string> floor{bin + "/ordav-minimal-dock"};

  // One unmeasured start of each, so both find the libraries and fonts in the cache.
  if (first_paint(host).paint_ms < 0 || first_paint(floor).paint_ms < 0) {
    std::fprintf(stderr, "ordav-qt-startup: a program did not paint (is the build complete?)\n");
    return 1;
  }
  std::vector<double> host_ms, floor_ms, host_exit, floor_exit, host_kib, floor_kib;
  for (int i = 0; i < rounds; ++i) {
    const bool host_first = i % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool run_host = (k == 0) == host_first;
      const Run r = first_paint(run_host ? host : floor);
      if (r.paint_ms < 0) {
        std::fprintf(stderr, "ordav-qt-startup: round %d failed\n", i + 1);
        return 1;
      }
      (run_host ? host_ms : floor_ms).push_back(r.paint_ms);
      (run_host ? host_exit : floor_exit).push_back(r.exit_ms);
      (run_host ? host_kib : floor_kib).push_back(r.peak_kib);
    }
  }
  const double h = median(host_ms), f = median(floor_ms);
  auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  const auto [hmin, hmax] = range(host_ms);
  const auto [fmin, fmax] = range(floor_ms);
  std::printf("cold start to the panel's first painted frame, %d rounds, offscreen\n", rounds);
  std::printf("  %-22s median %7.1f ms   (min %.1f, max %.1f)\n", "ordav-host", h, hmin, hmax);
  std::printf("  %-22s median %7.1f ms   (min %.1f, max %.1f)\n", "ordav-minimal-dock", f, fmin,
              fmax);
  std::printf("  ratio of medians       %.2f\n", h / f);
  const double he = median(host_exit), fe = median(floor_exit);
  std::printf("whole process, spawn to exit: %.1f ms beside %.1f ms, ratio %.2f\n", he, fe,
              he / fe);
  const double hk = median(host_kib), fk = median(floor_kib);
  std::printf("peak resident memory: %.1f MiB beside %.1f MiB, ratio %.2f\n", hk / 1024, fk / 1024,
              hk / fk);
  return 0;
}
