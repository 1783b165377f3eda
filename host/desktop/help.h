// The Ayuda menu's two windows: the user's guide, a short Spanish text installed with
// the program (share/ordav/guia-del-usuario.html beside bin/), and Acerca de Corvena:
// the version, the licence, the libraries with the versions in use, and the store
// the desktop works with (its address without any password).
#pragma once

#include <QString>

class QWidget;

namespace host {

// Where the guide is: <prefix>/share/ordav/guia-del-usuario.html, the prefix being
// the program's folder's parent (the build tree is laid out the same).
QString user_guide_path();

// Shows the guide in a window of its own (one at a time: a second call brings it
// forward). Escape or its close box closes it.
void show_user_guide(QWidget* parent);

// The text of Acerca de Corvena; `store` says which store is in use.
QString about_text(const QString& store);
void show_about(QWidget* parent, const QString& store);

}  // namespace host
