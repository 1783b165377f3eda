// The icons and cursors windows name ("expandir.ico", "mano.cur"), loaded from the
// folder the module's artwork was installed in, once each.
#pragma once

#include <QCursor>
#include <QHash>
#include <QIcon>
#include <QString>
#include <optional>
#include <string>

namespace qtd {

class Artwork {
 public:
  Artwork();
  void set_folder(const QString& folder);
  const QString& folder() const { return folder_; }

  // A null icon when the file is missing or unreadable.
  QIcon icon(const std::string& name);
  // None when the file is missing or unreadable.
  std::optional<QCursor> cursor(const std::string& name);

 private:
  QString path(const std::string& name) const;
  QString folder_;
  QHash<QString, QIcon> icons_;
  QHash<QString, std::optional<QCursor>> cursors_;
};

// The hot spot a .cur file records for its first image; none when the bytes are not
// a cursor file.
std::optional<QPoint> cursor_hot_spot(const QByteArray& file);

}  // namespace qtd
