/*
 * Prepares a QApplication in two steps. asks_for_style scans the raw command line, and has to run
 * before QApplication is constructed, because Qt removes the options it recognises. Its answer
 * travels in Look to set_up_application, which sets the style first, then the palette, then the
 * translator for Qt's texts.
 */
#include "display/qt/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <cstring>

namespace qtd {

bool asks_for_style(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    // One dash or two: "-style" and "--style" both leave "style"; a lone "-" leaves an empty name.
    const char* name = a[1] == '-' ? a + 2 : a + 1;
    // The "=" in the prefix keeps "-stylesheet" from counting as a style.
    if (std::strcmp(name, "style") == 0 || std::strncmp(name, "style=", 6) == 0) return true;
  }
  return false;
}

QPalette dark_palette() {
  const QColor window(0x2B, 0x2E, 0x33), base(0x1E, 0x20, 0x24), text(0xE8, 0xEA, 0xED);
  const QColor button(0x3A, 0x3E, 0x45), highlight(0x3D, 0x7E, 0xD8);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x9A, 0xA0, 0xA6));
  p.setColor(QPalette::Light, button.lighter(150));
  p.setColor(QPalette::Midlight, button.lighter(120));
  p.setColor(QPalette::Mid, button.darker(120));
  p.setColor(QPalette::Dark, button.darker(160));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Link, highlight.lighter(130));
  // setColor without a group fills every group, so the greyed texts must be set after the general
  // ones.
  const QColor greyed(0x80, 0x86, 0x8C);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, greyed);
  return p;
}

bool set_up_application(QApplication& app, const Look& look) {
  // The user's choice of style wins; without one, Fusion looks the same everywhere.
  if (!look.style_asked && qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  }
  const QString palette = qEnvironmentVariable("ORDAV_PALETTE").trimmed().toLower();
  if (palette == "dark") {
    QApplication::setPalette(dark_palette());
  } else if (palette == "light") {
    // Asks the style now in force, so this must follow setStyle above.
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  // Qt's own texts in the application's language, once.
  static QPointer<QTranslator> installed;
  // The QPointer becomes null when the application deletes its translator, so a later application
  // object loads its own.
  if (installed) return true;
  auto* qt_texts = new QTranslator(&app);
  if (!qt_texts->load(QLocale(QLocale::Spanish, QLocale::Spain), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Nothing is remembered on failure, so another call tries again.
    delete qt_texts;
    return false;
  }
  QCoreApplication::installTranslator(qt_texts);
  installed = qt_texts;
  return true;
}

}  // namespace qtd
