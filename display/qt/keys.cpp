/*
 * Turns a runtime keycode into a Qt key sequence. The low byte goes through qt_key() and the
 * modifier bits become Qt modifiers. For example, 0x374 is Shift (0x100) + Ctrl (0x200) + 0x74,
 * which lies 4 past F1, so the result is Ctrl+Shift+F5.
 */
#include "display/qt/keys.h"

namespace qtd {

namespace {

std::optional<Qt::Key> qt_key(int32_t vk) {
  // The three ranges map by offset, which works because Qt numbers these keys consecutively too.
  if (vk >= 0x70 && vk <= 0x87) return static_cast<Qt::Key>(Qt::Key_F1 + (vk - 0x70));
  if (vk >= 0x30 && vk <= 0x39) return static_cast<Qt::Key>(Qt::Key_0 + (vk - 0x30));
  if (vk >= 0x41 && vk <= 0x5A) return static_cast<Qt::Key>(Qt::Key_A + (vk - 0x41));
  switch (vk) {
    case 0x08:
      return Qt::Key_Backspace;
    case 0x09:
      return Qt::Key_Tab;
    case 0x0D:
      return Qt::Key_Return;
    case 0x1B:
      return Qt::Key_Escape;
    case 0x20:
      return Qt::Key_Space;
    case 0x21:
      return Qt::Key_PageUp;
    case 0x22:
      return Qt::Key_PageDown;
    case 0x23:
      return Qt::Key_End;
    case 0x24:
      return Qt::Key_Home;
    case 0x25:
      return Qt::Key_Left;
    case 0x26:
      return Qt::Key_Up;
    case 0x27:
      return Qt::Key_Right;
    case 0x28:
      return Qt::Key_Down;
    case 0x2D:
      return Qt::Key_Insert;
    case 0x2E:
      return Qt::Key_Delete;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<QKeySequence> key_sequence(int32_t keycode) {
  const int32_t mods = keycode & (modifier::Shift | modifier::Ctrl | modifier::Alt);
  const auto key = qt_key(keycode & 0xFF);
  // A bit outside the low byte and the three modifiers rejects the code: 0x841 would otherwise
  // pass as a plain A.
  if (!key || (keycode & ~(0xFF | mods)) != 0) return std::nullopt;
  Qt::KeyboardModifiers m;
  if (mods & modifier::Shift) m |= Qt::ShiftModifier;
  if (mods & modifier::Ctrl) m |= Qt::ControlModifier;
  if (mods & modifier::Alt) m |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(m, *key));
}

}  // namespace qtd
