// The palette's ranking: one keystroke's query to the ranked rows (ten), over the
// catalogue's own options and over synthetic menus of 1,000 and 10,000 options, beside
// the bare walk over the same options that any matcher makes (each option's folded
// text compared with the query); and the cost of building the index once per sign-in.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/beside_floor.h"
#include "bench/menu_options.h"
#include "classlib/option_index.h"
#include "classlib/search_fold.h"

namespace {

std::vector<cl::MenuOption> menu(int64_t size) {
  return size == 0 ? bench_menu::catalogue()
                   : bench_menu::synthetic(static_cast<std::size_t>(size));
}

void BM_RankKeystroke(benchmark::State& state) {
  const cl::OptionIndex index(menu(state.range(0)));
  const std::vector<std::string> typed = bench_menu::keystrokes();
  const std::vector<std::string> recents = {"PELUN:BRWANS", "MOD1:PROC10", "BRASK:BRWOFI"};
  std::size_t k = 0;
  for (auto _ : state) {
    auto hits = index.rank(typed[k], 10, recents);
    benchmark::DoNotOptimize(hits.data());
    k = (k + 1) % typed.size();
  }
  state.counters["options"] = static_cast<double>(index.size());
}
BENCHMARK(BM_RankKeystroke)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor: fold the query and look for it in every option's folded text.
void BM_BareScan(benchmark::State& state) {
  std::vector<std::string> folded;
  for (const cl::MenuOption& o : menu(state.range(0))) folded.push_back(cl::SearchFold(o.text));
  const std::vector<std::string> typed = bench_menu::keystrokes();
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string q = cl::SearchFold(typed[k]);
    std::size_t found = 0;
    for (const std::string& f : folded) found += f.find(q) != std::string::npos ? 1 : 0;
    benchmark::DoNotOptimize(found);
    k = (k + 1) % typed.size();
  }
}
BENCHMARK(BM_BareScan)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_BuildIndex(benchmark::State& state) {
  const std::vector<cl::MenuOption> options = menu(state.range(0));
  for (auto _ : state) {
    cl::OptionIndex index(options);
    benchmark::DoNotOptimize(index.size());
  }
}
BENCHMARK(BM_BuildIndex)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::BesideFloor reporter;
  reporter.run("A keystroke ranked beside the bare scan of the same options (medians)");
  const std::pair<const char*, const char*> sizes[] = {
      {"0", "the catalogue"}, {"1000", "1,000 options"}, {"10000", "10,000 options"}};
  for (const auto& [arg, what] : sizes) {
    reporter.compare((std::string("ranking, ") + what).c_str(),
                     std::string("BM_RankKeystroke/") + arg, std::string("BM_BareScan/") + arg, 0);
  }
  return 0;
}
