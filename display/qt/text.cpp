/*
 * Converts between runtime bytes and Qt strings, judging each incoming text as a whole: one
 * invalid UTF-8 sequence makes all of it Latin-1.
 */
#include "display/qt/text.h"

#include <QByteArray>
#include <QStringDecoder>

namespace qtd {

QString from_runtime(std::string_view bytes) {
  const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Stateless makes a sequence cut off at the end an error, not something to be continued.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(raw);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(raw);
}

std::string to_runtime(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace qtd
