/*
 * Translates a runtime message request into the texts, icon and buttons of a Qt message box, and a
 * pressed button back into the runtime's number. box_setup() and answer_of() read one table, so a
 * button offered through it can also be answered. The setup also settles, before any box exists,
 * which answer stands for closing the box without a button.
 */
#include "display/qt/message_box.h"

#include <array>
#include <utility>

#include "display/qt/text.h"

namespace qtd {

namespace {

// Order matters: when box_setup() has to fall back on the first button offered, first means first
// in this table.
constexpr std::array<std::pair<int32_t, QMessageBox::StandardButton>, 8> kButtons{{
    {rt::button::Ok, QMessageBox::Ok},
    {rt::button::Yes, QMessageBox::Yes},
    {rt::button::No, QMessageBox::No},
    {rt::button::Abort, QMessageBox::Abort},
    {rt::button::Retry, QMessageBox::Retry},
    {rt::button::Ignore, QMessageBox::Ignore},
    {rt::button::Cancel, QMessageBox::Cancel},
    {rt::button::Help, QMessageBox::Help},
}};

// Matches single buttons only: a combination, or a number not listed above, gives NoButton.
QMessageBox::StandardButton qt_button(int32_t value) {
  for (const auto& [number, button] : kButtons) {
    if (number == value) return button;
  }
  return QMessageBox::NoButton;
}

}  // namespace

int32_t answer_of(QMessageBox::StandardButton button) {
  for (const auto& [number, b] : kButtons) {
    if (b == button) return number;
  }
  return 0;
}

BoxSetup box_setup(const rt::MessageRequest& request) {
  BoxSetup s;
  s.text = from_runtime(request.text);
  s.text.replace("\r\n", "\n");
  s.text.replace('|', '\n');
  s.caption = from_runtime(request.caption);
  switch (request.icon) {
    case rt::icon::Hand:
      s.icon = QMessageBox::Critical;
      break;
    case rt::icon::Question:
      s.icon = QMessageBox::Question;
      break;
    case rt::icon::Exclamation:
      s.icon = QMessageBox::Warning;
      break;
    case rt::icon::Information:
      s.icon = QMessageBox::Information;
      break;
    default:
      s.icon = QMessageBox::NoIcon;
      break;
  }
  int32_t offered = 0;
  for (const auto& [number, button] : kButtons) {
    if ((request.buttons & number) != 0) {
      s.buttons |= button;
      offered |= number;
    }
  }
  if (offered == 0) {  // a box must offer a way out
    s.buttons = QMessageBox::Ok;
    offered = rt::button::Ok;
  }
  // A default that was not offered is dropped, which leaves the choice to Qt.
  if ((offered & request.default_button) == request.default_button)
    s.default_button = qt_button(request.default_button);
  // Escape and the window's close box give the answer that changes least.
  for (int32_t candidate : {rt::button::Cancel, rt::button::No, rt::button::Ok}) {
    if ((offered & candidate) != 0) {
      s.escape_button = qt_button(candidate);
      s.escape_answer = candidate;
      break;
    }
  }
  // With Abort, Retry and Ignore offered and Retry as the default, this gives Retry; without a
  // default it gives Abort, the first in the table.
  if (s.escape_answer == 0) {
    // Neither Cancel, No nor Ok: the default button, else the first one offered.
    int32_t fallback = s.default_button != QMessageBox::NoButton ? request.default_button : 0;
    for (const auto& [number, button] : kButtons) {
      if (fallback == 0 && (offered & number) != 0) fallback = number;
    }
    s.escape_button = qt_button(fallback);
    s.escape_answer = fallback;
  }
  return s;
}

}  // namespace qtd
