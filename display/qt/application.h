// The look and language of a Qt application that shows runtime windows: the style
// the user asked for (Fusion when nothing is asked), the palette, and Qt's own
// texts (message box buttons, a text field's context menu) in Spanish, the
// application's language.
#pragma once

#include <QPalette>

class QApplication;

namespace qtd {

struct Look {
  // The command line named a style (-style NAME); QT_STYLE_OVERRIDE is read here.
  bool style_asked = false;
};

// Whether `argv`, before QApplication has taken its own options, asks for a style.
bool asks_for_style(int argc, char** argv);

// Sets style, palette and translations once the application object exists. The
// palette is the platform's unless ORDAV_PALETTE says "dark" or "light". Returns
// false when Qt's Spanish translations could not be loaded (its texts stay English).
bool set_up_application(QApplication& app, const Look& look);

// A dark palette of the application's own, for users and pictures that ask for one.
QPalette dark_palette();

}  // namespace qtd
