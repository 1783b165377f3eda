/*
 * Builds the two help dialogs and the text they show. Both are made on the heap, shown without
 * blocking the caller, and delete themselves on closing, so no caller owns or frees them. The
 * guide is read from disk each time its window is built, while the about text is put together from
 * version numbers and the caller's store description.
 */
#include "host/desktop/help.h"

#include <glib.h>
#include <pg_config.h>
#include <sodium.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace host {

// A program in /opt/x/bin gives /opt/x/bin/../share/ordav/guia-del-usuario.html; the ".." stays in
// the path, also where the missing-guide message shows it.
QString user_guide_path() {
  return QCoreApplication::applicationDirPath() + "/../share/ordav/guia-del-usuario.html";
}

void show_user_guide(QWidget* parent) {
  // Becomes null by itself when the closed dialog is deleted, so the next call builds a new one
  // instead of raising a dangling pointer.
  static QPointer<QDialog> open;
  if (open) {
    open->raise();
    open->activateWindow();
    return;
  }
  auto* guide = new QDialog(parent);
  guide->setObjectName("user guide");
  guide->setAttribute(Qt::WA_DeleteOnClose);
  guide->setWindowTitle("Guía del usuario");
  auto* layout = new QVBoxLayout(guide);
  auto* text = new QTextBrowser(guide);
  text->setObjectName("user guide text");
  text->setAccessibleName("Guía del usuario");
  text->setOpenExternalLinks(false);
  QFile file(user_guide_path());
  if (file.open(QIODevice::ReadOnly)) {
    text->setHtml(QString::fromUtf8(file.readAll()));
  } else {
    text->setPlainText(
        QString("No se encuentra la guía del usuario (%1). Corvena está instalada sin ella; "
                "consulte al administrador.")
            .arg(user_guide_path()));
  }
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, guide);
  buttons->button(QDialogButtonBox::Close)->setText("&Cerrar");
  QObject::connect(buttons, &QDialogButtonBox::rejected, guide, &QDialog::reject);
  layout->addWidget(buttons);
  // The main window's own Ctrl+W does not act while this separate window is active, so the dialog
  // needs its own.
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), guide);
  QObject::connect(close, &QShortcut::activated, guide, &QDialog::reject);
  guide->resize(640, 560);
  open = guide;
  guide->show();
  // The arrow and page keys then scroll the guide at once.
  text->setFocus();
}

QString about_text(const QString& store) {
  // The three-argument arg() fills %1 to %3 together; each later call fills the lowest marker
  // left, so the order of the calls must follow %4 to %7.
  const QString libraries =
      QString("Qt %1, SQLite %2, libsodium %3, GLib %4.%5.%6, libpq %7")
          .arg(qVersion(), sqlite3_libversion(), sodium_version_string())
          .arg(glib_major_version)
          .arg(glib_minor_version)
          .arg(glib_micro_version)
          // libpq is loaded with a PostgreSQL store only; the version it was built for.
          .arg(PG_VERSION);
  // Shown as rich text, so a "<" or "&" in the store's description must be escaped. One arg() call
  // fills all three markers, so a "%1" inside the store text stays as it is.
  return QString(
             "<h3>Corvena %1</h3>"
             "<p>La aplicación de análisis salarial y su panel de navegación.</p>"
             "<p>Licencia MIT.</p>"
             "<p>Bibliotecas: %2.</p>"
             "<p>Almacén de seguridad: %3</p>")
      .arg(ORDAV_VERSION, libraries.toHtmlEscaped(), store.toHtmlEscaped());
}

// Keeps no pointer to an open dialog as the guide does: being modal, it blocks the menu that would
// open a second.
void show_about(QWidget* parent, const QString& store) {
  auto* about = new QDialog(parent);
  about->setObjectName("about");
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->setModal(true);
  about->setWindowTitle("Acerca de Corvena");
  auto* layout = new QVBoxLayout(about);
  auto* text = new QLabel(about_text(store), about);
  text->setObjectName("about text");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setMinimumWidth(420);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, about);
  buttons->button(QDialogButtonBox::Close)->setText("&Cerrar");
  QObject::connect(buttons, &QDialogButtonBox::rejected, about, &QDialog::reject);
  layout->addWidget(buttons);
  about->show();
  buttons->button(QDialogButtonBox::Close)->setFocus();
}

}  // namespace host
