/*
 * Turns a window's font description into an installed Qt font, then measures that font to convert
 * between dialog units and pixels in both directions.
 */
#include "display/qt/units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "display/qt/text.h"

namespace qtd {

namespace {

QStringList fallbacks_for(const QString& face) {
  const QString f = face.toLower();
  if (f == "arial" || f == "helvetica")
    return {face, "Arial", "Liberation Sans", "Arimo", "Helvetica", "DejaVu Sans"};
  if (f == "ms sans serif" || f == "microsoft sans serif" || f == "ms shell dlg" || f == "tahoma")
    return {face, "Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"};
  if (f == "courier new" || f == "courier") return {face, "Liberation Mono", "DejaVu Sans Mono"};
  return {face, "Liberation Sans", "DejaVu Sans"};
}

QString installed_family(const QString& face) {
  // Read once, on the first call; fonts installed later are not seen.
  static const QStringList installed = QFontDatabase::families();
  // The named face heads its own list, so a substitute is used only when it is missing.
  for (const QString& candidate : fallbacks_for(face)) {
    if (installed.contains(candidate, Qt::CaseInsensitive)) return candidate;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QFont resolve_font(const rt::Font& font) {
  QFont f(installed_family(from_runtime(font.face.empty() ? "MS Sans Serif" : font.face)));
  // Zero or negative means unset: 8 points here, weight 400 below.
  const int points = font.points > 0 ? font.points : 8;
  f.setPointSize(points);
  const int weight = std::clamp(font.weight > 0 ? font.weight : 400, 100, 900);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

DialogUnits::DialogUnits(const QFont& font) {
  // The average width of the Latin letters, rounded as the dialog templates were.
  const QFontMetrics m(font);
  const int letters = m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // letters / 26 is twice the average width, so adding 1 and halving rounds to nearest: 338 px
  // gives 13, then 7. The floor of 1 keeps x_dlu from dividing by zero.
  cx_ = std::max(1, (letters / 26 + 1) / 2);
  cy_ = std::max(1, m.height());
}

int DialogUnits::x_px(int dlu) const { return static_cast<int>(std::lround(dlu * cx_ / 4.0)); }
int DialogUnits::y_px(int dlu) const { return static_cast<int>(std::lround(dlu * cy_ / 8.0)); }

QRect DialogUnits::to_px(const rt::Rect& r) const {
  // Position and size round separately: with cx_ 6, x 1 and width 1 give 2 + 2, though x_px(2) is
  // 3.
  return QRect(x_px(r.x), y_px(r.y), x_px(r.width), y_px(r.height));
}

QSize DialogUnits::size_px(int width, int height) const { return QSize(x_px(width), y_px(height)); }

// With cx_ 6, 3 units become 5 px (4.5 rounded), and 5 px come back as 3 (3.33 rounded).
int DialogUnits::x_dlu(int px) const { return static_cast<int>(std::lround(px * 4.0 / cx_)); }
int DialogUnits::y_dlu(int px) const { return static_cast<int>(std::lround(px * 8.0 / cy_)); }

}  // namespace qtd
