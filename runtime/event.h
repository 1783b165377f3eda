// Events as the window runtime numbers them, and the input a display sends back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rt {

// Event numbers. Those the application documents keep their values; the others are
// this runtime's own.
namespace ev {
inline constexpr int32_t Accepted = 1;
inline constexpr int32_t NewSelection = 2;
inline constexpr int32_t AlertKey = 0x0F;
inline constexpr int32_t CloseWindow = 0x201;
inline constexpr int32_t OpenWindow = 0x203;
inline constexpr int32_t Notify = 0x22D;
inline constexpr int32_t Sized = 0x231;
inline constexpr int32_t ShowRequest = 0x400;
inline constexpr int32_t ShowPanel = 99999;
// An entry's text changed while the user types (a control described `live`).
inline constexpr int32_t TextChanged = 0x250;
// A table's cell was edited by the user; the table's source took the new text.
inline constexpr int32_t CellEdited = 0x251;
// Runtime-internal: a request to report a window's state (see Window::set_inspector).
inline constexpr int32_t Inspect = 0x7FFF0001;
}  // namespace ev

// Key codes: the Alt modifier plus a virtual-key code.
namespace key {
inline constexpr int32_t Alt = 0x400;
inline constexpr int32_t F11 = 0x7A;
inline constexpr int32_t F12 = 0x7B;
inline constexpr int32_t AltF11 = Alt + F11;  // 0x047A
inline constexpr int32_t AltF12 = Alt + F12;  // 0x047B
inline constexpr int32_t Enter = 0x0D;
inline constexpr int32_t MouseLeft2 = 5;  // double click with the left button
}  // namespace key

// What a user did to a control, as a display reports it. The runtime writes the value
// into the bound variable or queue before the window manager sees the event.
struct Input {
  enum class Kind {
    Pressed,     // a button was pressed                       -> Accepted(field)
    Select,      // a list's selection moved to `row`          -> NewSelection(field)
    Activate,    // a list row double-clicked / Enter on `row` -> Accepted(field)
    Choose,      // a drop-down list row picked: `row`         -> Accepted(field)
    Text,        // an entry's text replaced by `text`         -> (no event)
    Typed,       // an entry's text, as it stands while typing  -> TextChanged(field)
    Check,       // a check box set to `value` (0/1)           -> Accepted(field)
    NodeOpen,    // a tree node `row` opened by the user       -> (no event)
    NodeClose,   // a tree node `row` closed by the user       -> (no event)
    Resize,      // the window resized to `width` x `height`   -> Sized
    Close,       // the user closed the window                 -> CloseWindow
    Key,         // a key `value` pressed in the window        -> AlertKey or its normal effect
    SelectCell,  // a table's current cell moved to `row`, column `value` -> NewSelection(field)
    EditCell,    // a table's cell `row`, column `value` given `text`     -> CellEdited(field)
  };
  Kind kind = Kind::Pressed;
  int32_t window = 0;  // the window's id
  int32_t field = 0;
  int32_t row = 0;
  int32_t value = 0;  // a check box's state, a key, a table's column (from 1)
  int32_t width = 0;
  int32_t height = 0;
  std::string text{};
};

// What a user does to one control (or, with field 0, to the window); the display
// fills in the window and whatever else the kind carries.
inline Input user_input(Input::Kind kind, int32_t field = 0, int32_t row = 0) {
  Input input;
  input.kind = kind;
  input.field = field;
  input.row = row;
  return input;
}

struct Event {
  int32_t number = 0;
  int32_t field = 0;    // 0: the window itself
  int32_t keycode = 0;  // for AlertKey
  int32_t from = 0;     // sending thread
  int32_t notify_code = 0;
  int32_t notify_parameter = 0;
  std::optional<Input> input;  // set when the event comes from a display
};

}  // namespace rt
