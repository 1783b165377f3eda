// A runtime message box as a Qt message box: the text's '|' starts a line, the icon
// and buttons go by the runtime's numbers, and the answer is the runtime's number of
// the button pressed.
#pragma once

#include <QMessageBox>
#include <QString>
#include <cstdint>

#include "runtime/message.h"

namespace qtd {

struct BoxSetup {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;  // none: Qt's choice
  QMessageBox::StandardButton escape_button = QMessageBox::NoButton;
  int32_t escape_answer = 0;  // what closing the box without a button answers
};

BoxSetup box_setup(const rt::MessageRequest& request);

// The runtime's number of a button; 0 for none.
int32_t answer_of(QMessageBox::StandardButton button);

}  // namespace qtd
