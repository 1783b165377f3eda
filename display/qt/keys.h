// Key codes of the runtime (a modifier sum plus a virtual-key code) as Qt keys.
#pragma once

#include <QKeySequence>
#include <cstdint>
#include <optional>

namespace qtd {

namespace modifier {
inline constexpr int32_t Shift = 0x100;
inline constexpr int32_t Ctrl = 0x200;
inline constexpr int32_t Alt = 0x400;
}  // namespace modifier

// The key sequence that raises `keycode`; none for codes this display cannot type
// (mouse codes, unknown virtual keys).
std::optional<QKeySequence> key_sequence(int32_t keycode);

}  // namespace qtd
