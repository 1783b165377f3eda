// What every procedure of the application does first: it asks the security service
// whether the session's user may run it, as the navigation panel's own window does,
// and reads the four rights of that answer right after. A refused procedure opens no
// window and answers 3 (the window manager's level for "may not open it").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mods {

// The level a refused procedure leaves in GLOBALRESPONSE.
inline constexpr uint8_t kRefused = 3;

struct Rights {
  bool add = false;
  bool modify = false;
  bool remove = false;
  bool view_only = false;
};

// Asks about `procedure` with Kevo:USUARIO and Kevo:APLICACION. Allowed: the rights
// of the answer. Refused: nothing; the calling thread's GLOBALRESPONSE is then 3 and
// the trace says so ({"event":"refused","procedure":...,"thread":N,"response":3}).
std::optional<Rights> check_start(std::string_view procedure, std::string_view title);

// The same question for a procedure its caller calls on the caller's own thread, with
// no START and no window of its own (the help index the panel asks for): true when it
// may run. The caller's state stays the caller's: its thread's rights read as they did
// before the question and its GLOBALRESPONSE is untouched. Refused, the trace says so
// ({"event":"refused","procedure":...,"thread":N}).
bool check_call(std::string_view procedure, std::string_view title);

}  // namespace mods
