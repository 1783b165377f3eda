// Colours between the runtime and Qt, and text that stays readable on them.
//
// The runtime gives colours as 0xBBGGRR, -1 for "not set". Where a window
// description fixes a background, the display also fixes the text drawn on it: the
// user's palette may be dark, and its light text would vanish on a light field.
#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>

class QWidget;

namespace qtd {

QColor runtime_colour(int32_t bgr);

// WCAG's contrast ratio of two colours: 1 (the same) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// Black or white, whichever reads better on `background`.
QColor readable_on(const QColor& background);

// Sets `background` (0xBBGGRR; -1 leaves the widget as it is) for the role `fill`
// and a readable colour for `text`, in every colour group.
void fix_colours(QWidget* widget, QPalette::ColorRole fill, QPalette::ColorRole text,
                 int32_t background);

}  // namespace qtd
