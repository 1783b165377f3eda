// The fitted drawing of a window: its controls placed by what they contain rather
// than by the dialog units the description gives them.
//
// Controls whose designed vertical extents overlap form one row, ordered by x; rows
// stack down the container in the order of their designed tops. Each control gets
// at least the size its content needs. A row the design spreads across the whole
// container fills it, the controls that may grow across taking what is left; the
// rows of controls that may grow down share the height that is left. Nothing here
// knows a window's name: a description and the widgets' needs are all it reads.
#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>
#include <map>
#include <vector>

namespace qtd {

struct FitBox {
  int32_t field = 0;
  QRect designed;  // pixels, relative to the container's designed origin
  QSize least;     // what the content needs
  bool across = false;
  bool down = false;
};

struct FitSpacing {
  int margin_x = 4, margin_y = 3;  // between the container's edge and its controls
  int gap_x = 4, gap_y = 3;        // between neighbours
};

// The rows of `boxes`, each ordered by x, the rows in designed order.
std::vector<std::vector<FitBox>> fit_rows(std::vector<FitBox> boxes);

// Fields in reading order: row after row, left to right.
std::vector<int32_t> reading_order(const std::vector<FitBox>& boxes);

// The least size of a container that holds `boxes` with nothing cut off.
QSize fitted_least(const std::vector<FitBox>& boxes, const FitSpacing& spacing);

// Where each box goes in a container of `size` whose designed width was
// `designed_width`. Below the least size boxes keep their least size.
std::map<int32_t, QRect> fit(const std::vector<FitBox>& boxes, int designed_width, QSize size,
                             const FitSpacing& spacing);

}  // namespace qtd
