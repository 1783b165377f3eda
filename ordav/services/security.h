// What the navigation panel asks of the security service, with the session values
// it always passes along.
//
// The questions go out with the signed-in user's name up to its terminator and the
// application code exactly as stored (all twelve characters); the security service
// sees every argument as sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modules/kevo55/kevo55.h"

namespace Ordav::services {

// O_VERIFI for `procedure` (already clipped by the caller where it must be).
uint8_t MayRun(std::string_view procedure);

// LEERSPR for `procedure`: the first character of the answer, a space when empty.
char ControlSecurityFor(std::string_view procedure);

// LEERSCC for one control, answered as SCCNOEJEC and SCCVER.
struct ControlRule {
  char noejec = ' ';
  char ver = ' ';
};
ControlRule ControlRuleFor(std::string_view procedure, std::string_view control);

// O_TRAERTF with the application code of the session in second place.
void BringFrameForward(std::string_view window, std::string_view module,
                       std::string_view procedure);

}  // namespace Ordav::services
