/*
 * Puts the same question to Rundel in two forms for the session's user. check_start leaves the
 * answer's rights in place and returns them, while check_call puts the caller's earlier rights
 * back and returns a plain yes or no.
 */
#include "modules/common/procedure_check.h"

#include <string>

#include "modules/rundel/rundel.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace mods {

std::optional<Rights> check_start(std::string_view procedure, std::string_view title) {
  const std::string user = Kevo::USUARIO.get().str();
  const rt::FString<12> application = Kevo::APLICACION.get();
  if (Rundel::check_start(user, application.view(), procedure, title) == 0) {
    // Set before the trace test, so a refusal leaves 3 whether or not tracing is on.
    Rundel::GLOBALRESPONSE = kRefused;
    if (rt::trace::enabled()) {
      rt::trace::Record r;
      r["event"] = "refused";
      r["procedure"] = std::string(procedure);
      r["thread"] = rt::this_thread();
      r["response"] = kRefused;
      rt::trace::emit(r);
    }
    return std::nullopt;
  }
  // Read right after the question, on this thread: the answer's own rights.
  Rights rights;
  rights.add = Kevo::A_ADI.get() != 0;
  rights.modify = Kevo::A_MOD.get() != 0;
  rights.remove = Kevo::A_BOR.get() != 0;
  rights.view_only = Kevo::A_VERONLY.get() != 0;
  return rights;
}

bool check_call(std::string_view procedure, std::string_view title) {
  const std::string user = Kevo::USUARIO.get().str();
  const rt::FString<12> application = Kevo::APLICACION.get();
  // Copied before the question because check_start replaces them with the answer's; read
  // afterwards, the restore below would put back the wrong rights.
  const uint8_t add = Kevo::A_ADI.get(), modify = Kevo::A_MOD.get(), remove = Kevo::A_BOR.get(),
                view_only = Kevo::A_VERONLY.get();
  const bool allowed = Rundel::check_start(user, application.view(), procedure, title) != 0;
  // The answer's rights were the call's question's, not the caller's.
  Rundel::set_thread_rights(add, modify, remove, view_only);
  if (!allowed && rt::trace::enabled()) {
    rt::trace::Record r;
    r["event"] = "refused";
    r["procedure"] = std::string(procedure);
    r["thread"] = rt::this_thread();
    rt::trace::emit(r);
  }
  return allowed;
}

}  // namespace mods
