#include "display/qt/fitted_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qtd {

namespace {

using Row = std::vector<FitBox>;

// A control the design gave no height (sized to fit) is as high as its content.
int designed_height(const FitBox& b) {
  return b.designed.height() > 0 ? b.designed.height() : b.least.height();
}

int fixed_height(const FitBox& b) { return std::max(b.least.height(), designed_height(b)); }

bool grows_down(const Row& row) {
  return std::any_of(row.begin(), row.end(), [](const FitBox& b) { return b.down; });
}

int least_row_height(const Row& row) {
  int h = 0;
  for (const FitBox& b : row) h = std::max(h, b.down ? b.least.height() : fixed_height(b));
  return h;
}

int least_row_width(const Row& row, const FitSpacing& s) {
  int w = s.gap_x * (static_cast<int>(row.size()) - 1);
  for (const FitBox& b : row) w += b.least.width();
  return w;
}

// Takes `amount` (> 0) from or gives it to the widths of the boxes `which` selects,
// in proportion to `share`, never below the least width.
template <class Which, class Share>
int spread(const Row& row, std::vector<int>& widths, int amount, bool take, Which which,
           Share share) {
  long total = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (which(i)) total += std::max(0, share(i));
  }
  if (total <= 0 || amount <= 0) return amount;
  int left = amount;
  for (std::size_t i = 0; i < row.size() && left > 0; ++i) {
    if (!which(i)) continue;
    int part = static_cast<int>(static_cast<long>(amount) * std::max(0, share(i)) / total);
    if (part == 0) part = 1;
    part = std::min(part, left);
    if (take) part = std::min(part, widths[i] - row[i].least.width());
    widths[i] += take ? -part : part;
    left -= part;
  }
  return left;
}

}  // namespace

std::vector<Row> fit_rows(std::vector<FitBox> boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const FitBox& a, const FitBox& b) {
    return a.designed.y() < b.designed.y();
  });
  std::vector<Row> rows;
  int bottom = 0;
  for (const FitBox& b : boxes) {
    const int top = b.designed.y();
    if (rows.empty() || top >= bottom) {
      rows.emplace_back();
      bottom = top;
    }
    rows.back().push_back(b);
    bottom = std::max(bottom, top + std::max(1, designed_height(b)));
  }
  for (Row& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const FitBox& a, const FitBox& b) {
      return a.designed.x() < b.designed.x();
    });
  }
  return rows;
}

std::vector<int32_t> reading_order(const std::vector<FitBox>& boxes) {
  std::vector<int32_t> out;
  for (const Row& row : fit_rows(boxes)) {
    for (const FitBox& b : row) out.push_back(b.field);
  }
  return out;
}

QSize fitted_least(const std::vector<FitBox>& boxes, const FitSpacing& s) {
  const std::vector<Row> rows = fit_rows(boxes);
  int width = 0;
  int height = s.gap_y * std::max(0, static_cast<int>(rows.size()) - 1);
  for (const Row& row : rows) {
    width = std::max(width, least_row_width(row, s));
    height += least_row_height(row);
  }
  return {width + 2 * s.margin_x, height + 2 * s.margin_y};
}

namespace {

// Each row's height: fixed rows take their least; rows that grow down share what is
// left by their designed height.
std::vector<int> row_heights(const std::vector<Row>& rows, int container_height,
                             const FitSpacing& s) {
  std::vector<int> heights(rows.size());
  int fixed = s.gap_y * (static_cast<int>(rows.size()) - 1) + 2 * s.margin_y;
  long down_design = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (grows_down(rows[r])) {
      for (const FitBox& b : rows[r]) down_design += std::max(1, designed_height(b));
    } else {
      heights[r] = least_row_height(rows[r]);
      fixed += heights[r];
    }
  }
  const int left_down = std::max(0, container_height - fixed);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!grows_down(rows[r])) continue;
    long design = 0;
    for (const FitBox& b : rows[r]) design += std::max(1, designed_height(b));
    const int share = down_design > 0 ? static_cast<int>(left_down * design / down_design) : 0;
    heights[r] = std::max(least_row_height(rows[r]), share);
  }
  return heights;
}

// How one row lies across: each box's width and left edge.
struct Across {
  std::vector<int> widths;
  std::vector<int> xs;
};

// Does the design spread the row from edge to edge? Then the row fills the container.
bool spans_the_width(const Row& row, int designed_width) {
  int left = row.front().designed.left(), right = row.front().designed.right();
  for (const FitBox& b : row) {
    left = std::min(left, b.designed.left());
    right = std::max(right, b.designed.x() + std::max(b.designed.width(), b.least.width()));
  }
  return left <= designed_width / 8 && right >= designed_width - designed_width / 8;
}

// The widths: the designed ones scaled, never under the least, then shrunk to the
// room there is or, in a full row, grown to fill it.
std::vector<int> row_widths(const Row& row, bool full, int inner, double scale,
                            const FitSpacing& s) {
  const std::size_t n = row.size();
  std::vector<int> widths(n);
  bool any_across = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto designed = static_cast<int>(std::lround(row[i].designed.width() * scale));
    // In a full row what may grow starts from its least and shares the room left.
    const bool from_least = full && row[i].across;
    widths[i] = from_least ? row[i].least.width() : std::max(row[i].least.width(), designed);
    any_across = any_across || row[i].across;
  }
  const int room = inner - s.gap_x * (static_cast<int>(n) - 1);
  const int wanted = std::accumulate(widths.begin(), widths.end(), 0);
  auto across = [&](std::size_t i) { return row[i].across; };
  auto others = [&](std::size_t i) { return !row[i].across; };
  auto slack = [&](std::size_t i) { return widths[i] - row[i].least.width(); };
  auto width_of = [&](std::size_t i) { return widths[i]; };
  if (wanted > room) {
    const int still = spread(row, widths, wanted - room, true, across, slack);
    spread(row, widths, still, true, others, slack);
  } else if (full && wanted < room) {
    int extra = room - wanted;
    if (any_across) {
      // Room left goes in equal parts to what may grow: an entry as much as a list.
      extra = spread(row, widths, extra, false, across, [](std::size_t) { return 1; });
    } else {
      extra = spread(row, widths, extra, false, others, width_of);
    }
    if (extra > 0) widths.back() += extra;  // what rounding left over
  }
  return widths;
}

// The left edges: packed from the left when full; otherwise where the design puts
// them (scaled), pushed right of their neighbour and kept inside the right edge.
std::vector<int> row_lefts(const Row& row, const std::vector<int>& widths, bool full, int width,
                           double scale, const FitSpacing& s) {
  const std::size_t n = row.size();
  std::vector<int> xs(n);
  int x = s.margin_x;
  for (std::size_t i = 0; i < n; ++i) {
    const auto designed_x = static_cast<int>(std::lround(row[i].designed.x() * scale));
    xs[i] = full ? x : std::max(x, designed_x);
    x = xs[i] + widths[i] + s.gap_x;
  }
  int limit = width - s.margin_x;
  for (std::size_t i = n; i-- > 0;) {
    xs[i] = std::max(s.margin_x, std::min(xs[i], limit - widths[i]));
    limit = xs[i] - s.gap_x;
  }
  return xs;
}

}  // namespace

std::map<int32_t, QRect> fit(const std::vector<FitBox>& boxes, int designed_width, QSize size,
                             const FitSpacing& s) {
  std::map<int32_t, QRect> at;
  const std::vector<Row> rows = fit_rows(boxes);
  if (rows.empty()) return at;
  const QSize least = fitted_least(boxes, s);
  const int width = std::max(size.width(), least.width());
  const int inner = width - 2 * s.margin_x;
  const double scale = designed_width > 0 ? double(width) / designed_width : 1.0;
  const std::vector<int> heights = row_heights(rows, size.height(), s);

  int y = s.margin_y;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    const bool full = spans_the_width(row, designed_width);
    const std::vector<int> widths = row_widths(row, full, inner, scale, s);
    const std::vector<int> xs = row_lefts(row, widths, full, width, scale, s);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const FitBox& b = row[i];
      const int h = b.down ? heights[r] : std::min(heights[r], fixed_height(b));
      at[b.field] = QRect(xs[i], y + (heights[r] - h) / 2, widths[i], h);
    }
    y += heights[r] + s.gap_y;
  }
  return at;
}

}  // namespace qtd
