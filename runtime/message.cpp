/*
 * Turns a MESSAGE call into a request stamped with the calling thread and its current window, lets
 * the display answer it, and traces the exchange once the answer is known.
 */
#include "runtime/message.h"

#include "runtime/display.h"
#include "runtime/internal.h"
#include "runtime/trace.h"

namespace rt {

int32_t message(const std::string& text, const std::string& caption, int32_t icon, int32_t buttons,
                int32_t default_button, int32_t style) {
  const ThreadNo thread = this_thread();
  const MessageRequest request{.text = text,
                               .caption = caption,
                               .icon = icon,
                               .buttons = buttons,
                               .default_button = default_button,
                               .style = style,
                               .thread = thread,
                               .window = detail::current_window(thread)};
  // Anything traced while the box is open precedes this call's own record; style and window reach
  // only the display.
  const int32_t answer = rt::display().message(request);
  if (trace::enabled()) {
    trace::Record r;
    r["event"] = "message";
    r["thread"] = request.thread;
    r["text"] = text;
    r["caption"] = caption;
    r["icon"] = icon;
    trace::Record offered = trace::Record::array();
    const auto bits = static_cast<uint32_t>(buttons);
    // Unsigned, so shifting out the top bit gives 0 and ends the loop; buttons 6 is recorded as
    // [2, 4], lowest first.
    for (uint32_t b = 1; b != 0; b <<= 1) {
      if ((bits & b) != 0) offered.push_back(static_cast<int64_t>(static_cast<int32_t>(b)));
    }
    r["buttons"] = std::move(offered);
    if (default_button != 0) {
      r["default"] = default_button;
    } else {
      // Null keeps "none named" distinct from a button number.
      r["default"] = nullptr;
    }
    r["answer"] = answer;
    trace::emit(r);
  }
  return answer;
}

}  // namespace rt
