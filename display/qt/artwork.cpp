/*
 * Turns bare file names into icons and cursors from one folder. Both lookups go through path(),
 * which refuses names that could leave the folder, and then through a cache keyed by the full
 * path. Failures are cached too, so a missing file is not tried again until set_folder empties
 * both caches.
 */
#include "display/qt/artwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "display/qt/text.h"

namespace qtd {

namespace {

// Reads a little-endian 16-bit number: bytes 2C 01 give 300. The casts stop bytes from 0x80 up
// turning negative; the caller must ensure that at + 1 is inside the array.
unsigned word_at(const QByteArray& b, int at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::optional<QPoint> cursor_hot_spot(const QByteArray& file) {
  // Header: reserved 0, type 2 (cursor), count; then 16-byte entries whose fifth and
  // sixth bytes and seventh and eighth hold the hot spot.
  if (file.size() < 6 + 16 || word_at(file, 0) != 0 || word_at(file, 2) != 2 ||
      word_at(file, 4) < 1)
    return std::nullopt;
  // The first entry starts at byte 6, so its fifth byte is at 10 and its seventh at 12.
  return QPoint(static_cast<int>(word_at(file, 10)), static_cast<int>(word_at(file, 12)));
}

Artwork::Artwork() : folder_(QCoreApplication::applicationDirPath() + "/../lib") {}

void Artwork::set_folder(const QString& folder) {
  folder_ = folder;
  icons_.clear();
  cursors_.clear();
}

QString Artwork::path(const std::string& name) const {
  // Names are plain file names; anything with a path in it is not ours to open.
  const QString file = from_runtime(name);
  if (file.isEmpty() || file.contains('/') || file.contains('\\') || file == "." || file == "..")
    return {};
  return QDir(folder_).filePath(file);
}

QIcon Artwork::icon(const std::string& name) {
  const QString p = path(name);
  if (p.isEmpty()) return {};
  auto it = icons_.find(p);
  if (it != icons_.end()) return *it;
  QIcon icon;
  QImageReader reader(p);
  // An icon file may hold several sizes; each readable one is added, so QIcon can pick the best
  // fit.
  do {
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  } while (reader.jumpToNextImage());
  icons_.insert(p, icon);
  return icon;
}

std::optional<QCursor> Artwork::cursor(const std::string& name) {
  const QString p = path(name);
  if (p.isEmpty()) return std::nullopt;
  auto it = cursors_.find(p);
  if (it != cursors_.end()) return *it;
  // Stays empty if opening, the header check or decoding fails.
  std::optional<QCursor> cursor;
  QFile file(p);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    const auto hot = cursor_hot_spot(bytes);
    QImage image;
    if (hot && image.loadFromData(bytes, "CUR") && !image.isNull())
      cursor = QCursor(QPixmap::fromImage(image), hot->x(), hot->y());
  }
  cursors_.insert(p, cursor);
  return cursor;
}

}  // namespace qtd
