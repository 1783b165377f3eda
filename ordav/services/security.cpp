/*
 * Puts the session's stored values in front of the caller's arguments and passes the question on
 * to Kevo55. Nothing is cached, so a change of user, application or group counts from the next
 * call.
 */
#include "ordav/services/security.h"

#include "modules/rundel/rundel.h"

namespace Ordav::services {

uint8_t MayRun(std::string_view procedure) {
  // get() returns a copy made under the lock; the views below point into these locals, which must
  // live until the call returns.
  const auto user = Kevo::USUARIO.get();
  const auto application = Kevo::APLICACION.get();
  return Kevo55::O_VERIFI(user.view(), application.view(), procedure);
}

char ControlSecurityFor(std::string_view procedure) {
  const auto application = Kevo::APLICACION.get();
  const std::string answer = Kevo55::LEERSPR(application.view(), procedure);
  // front() is undefined on an empty string, hence the test.
  return answer.empty() ? ' ' : answer.front();
}

ControlRule ControlRuleFor(std::string_view procedure, std::string_view control) {
  const auto application = Kevo::APLICACION.get();
  const auto group = Kevo::GRUPO.get();
  // The answer lands in a two-character group: a short answer leaves spaces.
  const rt::FString<2> answer(
      Kevo55::LEERSCC(application.view(), procedure, control, group.view()));
  return ControlRule{answer[0], answer[1]};
}

void BringFrameForward(std::string_view window, std::string_view module,
                       std::string_view procedure) {
  const auto application = Kevo::APLICACION.get();
  Kevo55::O_TRAERTF(window, application.view(), module, procedure);
}

}  // namespace Ordav::services
