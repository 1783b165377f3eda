// The toolkit's floor for a person's cold start: a main window with a menu, a work
// area and a status line, and over it a modal sign-in dialog of the same controls as
// the host's (a heading, user and password fields, a message line, two buttons).
// Prints "painted" once the dialog has been painted, then exits.
#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "bench/qt/minimal_window.h"
#include "host/desktop/first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow main;
  bench_qt::dress_main_window(main);
  main.menuBar()->addMenu("&Archivo")->addAction("&Salir");
  main.statusBar()->showMessage("Listo");
  main.resize(1024, 720);
  main.show();

  QDialog signin(&main);
  signin.setModal(true);
  signin.setWindowTitle("Corvena: iniciar sesion");
  auto* outer = new QVBoxLayout(&signin);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  outer->addWidget(new QLabel("Almacen de seguridad: /tmp/security.db"));
  auto* form = new QFormLayout;
  form->addRow("&Usuario:", new QLineEdit);
  auto* password = new QLineEdit;
  password->setEchoMode(QLineEdit::Password);
  form->addRow("&Contrasena:", password);
  outer->addLayout(form);
  auto* message = new QLabel;
  message->setMinimumWidth(360);
  outer->addWidget(message);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(new QPushButton("&Entrar"));
  buttons->addWidget(new QPushButton("&Salir"));
  outer->addLayout(buttons);
  new host::FirstPaint(&signin);
  signin.show();
  return QApplication::exec();
}
