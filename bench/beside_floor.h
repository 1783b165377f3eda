// What a benchmark program prints at its end: each measured path beside its floor,
// from the medians of the run that just ended, with the ratio and the goal it is held
// to. The console's table stays as Google Benchmark prints it; this reporter only
// remembers each benchmark's median (or its one result, without repetitions) and, once
// the run is over, prints the lines it was asked for, with the load average.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The load average over one, five and fifteen minutes, as /proc/loadavg gives it.
inline std::string load_average_now() {
  std::string text = "?";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double one = 0, five = 0, fifteen = 0;
    if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
      char line[64];
      std::snprintf(line, sizeof line, "%.2f %.2f %.2f", one, five, fifteen);
      text = line;
    }
    std::fclose(f);
  }
  return text;
}

class BesideFloor : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a log of `make bench` reads as plain text.
  BesideFloor() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

  // Times of one benchmark, in nanoseconds per iteration, and its counters.
  struct Figure {
    double real_ns = 0;
    double cpu_ns = 0;
    benchmark::UserCounters counters;
  };

  bool ReportContext(const Context& context) override {
    load_before_ = load_average_now();
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      figures_[run.run_name.str()] = {run.GetAdjustedRealTime() * to_ns,
                                      run.GetAdjustedCPUTime() * to_ns, run.counters};
    }
  }

  // The median of the benchmark named `name` (as the table shows it, without the
  // aggregate's suffix), or nullptr when it did not run or failed.
  const Figure* figure(const std::string& name) const {
    const auto found = figures_.find(name);
    return found == figures_.end() ? nullptr : &found->second;
  }

  // Runs the benchmarks the command line chose (after benchmark::Initialize), then
  // starts the closing block: `title` and the load average before and after the run.
  void run(const std::string& title) {
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
    heading(title.c_str());
  }

  void heading(const char* title) const {
    std::printf("\n%s; load average %s before, %s after\n", title, load_before_.c_str(),
                load_average_now().c_str());
  }

  // One line: `ours` beside `floor`, with the goal when there is one (goal <= 0:
  // reported). By CPU time, steadier than the clock on a shared machine, unless the
  // benchmark times the clock itself (real or manual time: a wait on another thread is
  // what it measures); the other figure's ratio follows in brackets.
  void compare(const char* what, const std::string& ours, const std::string& floor,
               double goal) const {
    const Figure* a = figure(ours);
    const Figure* b = figure(floor);
    if (a == nullptr || b == nullptr || b->cpu_ns <= 0 || b->real_ns <= 0) {
      std::printf("  %-50s not measured (%s or %s did not run)\n", what, ours.c_str(),
                  floor.c_str());
      return;
    }
    const bool by_clock = ours.ends_with("/real_time") || ours.ends_with("/manual_time");
    const double mine = by_clock ? a->real_ns : a->cpu_ns;
    const double base = by_clock ? b->real_ns : b->cpu_ns;
    const double other = by_clock ? a->cpu_ns / b->cpu_ns : a->real_ns / b->real_ns;
    const double ratio = mine / base;
    std::printf("  %-50s %s beside %s: ratio %.2f (%s %.2f)", what, time_text(mine).c_str(),
                time_text(base).c_str(), ratio, by_clock ? "CPU" : "wall", other);
    if (goal > 0) std::printf("  goal <= %.2f %s", goal, ratio <= goal ? "met" : "MISSED");
    std::printf("\n");
  }

  // One line: a figure (a counter of `name`, or with counter "" its median wall
  // time in milliseconds) beside the most it may be (limit <= 0: reported), and beside
  // the counter `floor` of the same benchmark when one is named.
  void figure_line(const char* what, const std::string& name, const std::string& counter,
                   const char* unit, double limit, const std::string& floor = "") const {
    const double* value = this->value(name, counter);
    if (value == nullptr) {
      std::printf("  %-50s not measured (%s did not run)\n", what, name.c_str());
      return;
    }
    const double shown = counter.empty() ? *value / 1e6 : *value;
    std::printf("  %-50s %10.3f %s", what, shown, unit);
    if (const double* base = floor.empty() ? nullptr : this->value(name, floor);
        base != nullptr && *base > 0) {
      std::printf(" beside %.3f %s: ratio %.2f", *base, unit, shown / *base);
    }
    if (limit > 0) {
      std::printf("  goal <= %g %s (ratio %.3f) %s", limit, unit, shown / limit,
                  shown <= limit ? "met" : "MISSED");
    }
    std::printf("\n");
  }

  static std::string time_text(double ns) {
    char text[32];
    if (ns >= 1e6) {
      std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
      std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
      std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
  }

 private:
  const double* value(const std::string& name, const std::string& counter) const {
    const Figure* a = figure(name);
    if (a == nullptr) return nullptr;
    if (counter.empty()) return &a->real_ns;
    const auto found = a->counters.find(counter);
    return found == a->counters.end() ? nullptr : &found->second.value;
  }

  std::string load_before_;
  std::map<std::string, Figure> figures_;
};

}  // namespace bench
