// Message boxes: the runtime's numbers for buttons and icons, the request a display
// is handed, and MESSAGE itself.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/thread.h"

namespace rt {

// Message boxes. Buttons and icons by the runtime's numbers.
namespace button {
inline constexpr int32_t Ok = 1;
inline constexpr int32_t Yes = 2;
inline constexpr int32_t No = 4;
inline constexpr int32_t Abort = 8;
inline constexpr int32_t Retry = 16;
inline constexpr int32_t Ignore = 32;
inline constexpr int32_t Cancel = 64;
inline constexpr int32_t Help = 128;
}  // namespace button
namespace icon {
inline constexpr int32_t Hand = 32513;
inline constexpr int32_t Question = 32514;
inline constexpr int32_t Exclamation = 32515;
inline constexpr int32_t Information = 32516;
}  // namespace icon

struct MessageRequest {
  std::string text;  // '|' starts a new line
  std::string caption;
  int32_t icon = 0;
  int32_t buttons = button::Ok;  // sum of button values
  int32_t default_button = 0;    // 0: none named
  int32_t style = 0;
  ThreadNo thread = 0;
  int32_t window = 0;
};

// Shows a message box on behalf of the calling thread and waits for the answer (the
// button pressed). Records {"event":"message",...} with the answer.
int32_t message(const std::string& text, const std::string& caption, int32_t icon, int32_t buttons,
                int32_t default_button = 0, int32_t style = 0);

}  // namespace rt
