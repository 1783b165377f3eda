// Which rows of a tree list are on the screen. A row's level says its depth (|level|)
// and whether its children show (level > 0: open); a row shows when every row it
// hangs under is shown and open. The runtime window, the scripted host and the Qt
// tree list all decide it here.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace rt {

// Walks a tree list's rows in order, one level at a time.
class ShownRows {
 public:
  // The next row's level; true when that row is shown.
  bool next(int32_t level) {
    const int32_t depth = std::abs(level);
    while (!ancestors_.empty() && ancestors_.back().first >= depth) ancestors_.pop_back();
    const bool shown = ancestors_.empty() || ancestors_.back().second;
    ancestors_.emplace_back(depth, shown && level > 0);
    return shown;
  }

 private:
  // The rows the next one may hang under: (depth, whether their children show).
  std::vector<std::pair<int32_t, bool>> ancestors_;
};

// Positions (from 1) of the rows shown among `count` rows; `level_of(i)` is row i's level.
template <class LevelOf>
std::vector<int32_t> shown_rows(int32_t count, LevelOf level_of) {
  std::vector<int32_t> out;
  ShownRows walk;
  for (int32_t i = 1; i <= count; ++i) {
    if (walk.next(level_of(i))) out.push_back(i);
  }
  return out;
}

}  // namespace rt
