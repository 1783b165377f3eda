/*
 * Converts runtime colours and picks text to suit a background. fix_colours ties the parts
 * together: it converts the background, lets readable_on choose black or white by contrast ratio,
 * and writes both into the widget's palette.
 */
#include "display/qt/colours.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace qtd {

namespace {

// Relative luminance of an sRGB colour.
double luminance(const QColor& c) {
  // Undoes the sRGB curve, since luminance is a weighted sum of linear light.
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

QColor runtime_colour(int32_t bgr) {
  // Red is the lowest byte: 0x0000FF is pure red.
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  // The 0.05 keeps the divisor above zero for black: 1.05 / 0.05 = 21 against white.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& background) {
  return contrast_ratio(background, Qt::black) >= contrast_ratio(background, Qt::white)
             ? QColor(Qt::black)
             : QColor(Qt::white);
}

void fix_colours(QWidget* widget, QPalette::ColorRole fill, QPalette::ColorRole text,
                 int32_t background) {
  if (background == -1) return;
  const QColor bg = runtime_colour(background);
  // Starts from the widget's own palette, so its other roles are kept.
  QPalette p = widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, fill, bg);
    p.setColor(group, text, readable_on(bg));
  }
  // Greyed text: halfway between the text and the field, still apart from both.
  p.setColor(QPalette::Disabled, fill, bg);
  const QColor on = readable_on(bg);
  // One part text to two parts background: on white, (0 + 2 * 255) / 3 = 170.
  p.setColor(QPalette::Disabled, text,
             QColor((on.red() + bg.red() * 2) / 3, (on.green() + bg.green() * 2) / 3,
                    (on.blue() + bg.blue() * 2) / 3));
  widget->setPalette(p);
}

}  // namespace qtd
