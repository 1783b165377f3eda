// Fonts and dialog units.
//
// Window descriptions name Windows fonts and measure in dialog units of the window's
// font: a quarter of its average character width across, an eighth of its height
// down. A named font that is not installed falls back to one of like shape (Arial
// and MS Sans Serif to Liberation Sans, which has Arial's metrics, then DejaVu Sans),
// so geometry and text keep their proportions.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "runtime/window.h"

namespace qtd {

// The Qt font for a description's font. Sizes stay in points, so text and the
// dialog units measured from it follow the screen's resolution.
QFont resolve_font(const rt::Font& font);

class DialogUnits {
 public:
  DialogUnits() = default;
  explicit DialogUnits(const QFont& font);
  DialogUnits(int char_width, int char_height) : cx_(char_width), cy_(char_height) {}

  int char_width() const { return cx_; }
  int char_height() const { return cy_; }

  int x_px(int dlu) const;
  int y_px(int dlu) const;
  QRect to_px(const rt::Rect& r) const;
  QSize size_px(int width, int height) const;
  // Pixels back to dialog units, to the nearest unit.
  int x_dlu(int px) const;
  int y_dlu(int px) const;

 private:
  int cx_ = 6;
  int cy_ = 13;
};

}  // namespace qtd
