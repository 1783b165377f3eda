// The format string of a list control, as far as drawing needs it.
//
// A format describes columns: a width in dialog units, an alignment letter with an
// optional indent ("L(2)"), then flags and their arguments: '*' each row brings its
// own colours, 'I' an icon, 'T' a tree, '|' a line at the right edge, 'M' resizable,
// Q'tip' the column's default tooltip, @picture@ the picture the text is shown
// through. Only what the display uses is kept; the rest is read and skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qtd {

struct ListColumn {
  int width = 0;         // dialog units
  char align = 'L';      // L, R, C, D
  int indent = 0;        // dialog units
  bool colours = false;  // '*'
  bool icon = false;     // 'I'
  bool tree = false;     // 'T'
  bool right_line = false;
  bool resizable = false;
  std::string tip;
  std::string picture;  // "s100"; empty: shown as stored
};

std::vector<ListColumn> parse_list_format(std::string_view format);

// The number of characters a picture such as "s100" lets through; 0 when it sets no
// limit (no picture, or one that is not a string picture).
int picture_width(std::string_view picture);

}  // namespace qtd
