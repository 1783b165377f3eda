// The security service. With a store in use (store_session.h) the answers come from
// the signed-in user's decisions; otherwise from one process-wide policy that the host
// or a test sets, which until then permits everything with no control security. Many
// tree windows on many threads ask at once, so both sit behind reader-writer locks and
// every question only reads. Whoever answers, the trace records are the same.
#include "modules/kevo55/kevo55.h"

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>

#include "base/mutex.h"
#include "modules/common/module_state.h"
#include "modules/kevo55/store_answers.h"
#include "modules/rundel/rundel.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace Kevo55 {
namespace {

constinit mods::ModuleState state("Kevo55");

// The longest control-security answer kept; a longer one is cut, never refused, as
// a fixed-length field of the service would do.
constexpr std::size_t kAnswerWidth = 255;

// Keys and control names are compared clipped and upper-cased.
std::string normal(std::string_view name) { return rt::upper(rt::clip(name)); }

struct Policy {
  base::SharedMutex mutex;
  std::map<std::string, bool, std::less<>> permits ORDAV_GUARDED_BY(mutex);
  std::string control_security ORDAV_GUARDED_BY(mutex);
  std::map<std::string, std::array<char, 2>, std::less<>> scc ORDAV_GUARDED_BY(mutex);
};

Policy& the_policy() {
  static Policy policy;
  return policy;
}

std::string text(std::string_view s) { return std::string(s); }

// A question's record in the trace: the event, what was asked in the order given, the
// option when one came with it, the answer last.
template <typename Answer>
void trace_answer(const char* event,
                  std::initializer_list<std::pair<const char*, std::string_view>> asked,
                  std::optional<uint8_t> option, const Answer& answer) {
  if (!rt::trace::enabled()) return;
  rt::trace::Record r;
  r["event"] = event;
  for (const auto& [name, value] : asked) r[name] = text(value);
  if (option) r["option"] = *option;
  r["answer"] = answer;
  rt::trace::emit(r);
}

struct Observers {
  base::SharedMutex mutex;  // held shared while an observer is told
  StartObserver* observer ORDAV_GUARDED_BY(mutex) = nullptr;
};

Observers& observers() {
  static Observers o;
  return o;
}

// The procedures' modules reach VerifyStart through the root module (rundel.h) for as
// long as this library is loaded.
struct StartCheckSeam {
  StartCheckSeam() { Rundel::set_start_check(&VerifyStart); }
  ~StartCheckSeam() { Rundel::set_start_check(nullptr); }
  StartCheckSeam(const StartCheckSeam&) = delete;
  StartCheckSeam& operator=(const StartCheckSeam&) = delete;
};
const StartCheckSeam seam;

}  // namespace

void Init(cl::ErrorClass* errors, cl::INIClass* settings) {
  state.init(errors, settings);
  store_answers::set_reporter(errors);
}
void Kill() {
  store_answers::set_reporter(nullptr);
  state.kill();
}

uint8_t O_VERIFI(std::string_view user, std::string_view application, std::string_view procedure) {
  uint8_t answer = 1;
  if (store_answers::active()) {
    answer = store_answers::verify(user, application, procedure);
  } else {
    Policy& p = the_policy();
    base::ReadLock lock(p.mutex);
    const auto it = p.permits.find(normal(procedure));
    if (it != p.permits.end() && !it->second) answer = 0;
  }
  trace_answer("O_VERIFI", {{"user", user}, {"application", application}, {"procedure", procedure}},
               std::nullopt, answer);
  return answer;
}

uint8_t VerifyStart(std::string_view user, std::string_view application, std::string_view procedure,
                    std::string_view title) {
  if (store_answers::active()) store_answers::check_for_changes();
  const uint8_t answer = O_VERIFI(user, application, procedure);
  if (answer != 0 && store_answers::active()) store_answers::record_start(procedure);
  Observers& o = observers();
  base::ReadLock lock(o.mutex);
  if (o.observer != nullptr) {
    const int64_t thread = rt::this_thread();
    if (answer != 0) {
      o.observer->started(procedure, title, thread);
    } else {
      o.observer->refused(procedure, title, thread);
    }
  }
  return answer;
}

void observe_starts(StartObserver* observer) {
  Observers& o = observers();
  base::WriteLock lock(o.mutex);
  o.observer = observer;
}

std::string LEERSPR(std::string_view application, std::string_view procedure) {
  std::string answer;
  if (store_answers::active()) {
    answer = store_answers::procedure_security(procedure);
  } else {
    Policy& p = the_policy();
    base::ReadLock lock(p.mutex);
    answer = p.control_security;
  }
  trace_answer("LEERSPR", {{"application", application}, {"procedure", procedure}}, std::nullopt,
               answer);
  return answer;
}

std::string LEERSCC(std::string_view application, std::string_view procedure,
                    std::string_view control, std::string_view group,
                    std::optional<uint8_t> option) {
  std::array<char, 2> rule{' ', ' '};
  if (store_answers::active()) {
    rule = store_answers::control(procedure, control, group);
  } else {
    Policy& p = the_policy();
    base::ReadLock lock(p.mutex);
    const auto it = p.scc.find(normal(control));
    if (it != p.scc.end()) rule = it->second;
  }
  std::string answer(rule.data(), rule.size());
  trace_answer("LEERSCC",
               {{"application", application},
                {"procedure", procedure},
                {"control", control},
                {"group", group}},
               option, answer);
  return answer;
}

void O_TRAERTF(std::string_view window, std::string_view application, std::string_view module,
               std::string_view procedure) {
  if (!rt::trace::enabled()) return;
  rt::trace::Record r;
  r["event"] = "O_TRAERTF";
  r["arguments"] =
      rt::trace::Record::array({text(window), text(application), text(module), text(procedure)});
  rt::trace::emit(r);
}

namespace policy {

void reset() {
  Policy& p = the_policy();
  base::WriteLock lock(p.mutex);
  p.permits.clear();
  p.control_security.clear();
  p.scc.clear();
}

void permit(std::string_view key, bool allowed) {
  Policy& p = the_policy();
  base::WriteLock lock(p.mutex);
  p.permits[normal(key)] = allowed;
}

void set_control_security(std::string_view answer) {
  Policy& p = the_policy();
  base::WriteLock lock(p.mutex);
  p.control_security.assign(answer.substr(0, kAnswerWidth));
}

void set_scc(std::string_view control, std::string_view noejec, std::string_view ver) {
  const std::array<char, 2> rule{noejec.empty() ? ' ' : noejec.front(),
                                 ver.empty() ? ' ' : ver.front()};
  Policy& p = the_policy();
  base::WriteLock lock(p.mutex);
  p.scc[normal(control)] = rule;
}

std::string control_security_answer() {
  Policy& p = the_policy();
  base::ReadLock lock(p.mutex);
  return p.control_security;
}

std::map<std::string, std::string> scc_answers() {
  Policy& p = the_policy();
  base::ReadLock lock(p.mutex);
  std::map<std::string, std::string> out;
  for (const auto& [control, rule] : p.scc) out[control] = std::string(rule.data(), rule.size());
  return out;
}

}  // namespace policy
}  // namespace Kevo55
