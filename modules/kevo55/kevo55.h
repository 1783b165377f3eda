// Kevo55, the security service: what the signed-in user may run, and which controls
// of a procedure carry security.
//
// The answers come from a policy that starts as "everything permitted, no control
// security"; a test or the host sets it per procedure key and per control. Every
// call is recorded in the trace, in order, with its arguments exactly as received.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "runtime/fixed_text.h"
#include "runtime/queue.h"

namespace Kevo55 {

void Init(cl::ErrorClass* errors, cl::INIClass* settings);
void Kill();

// May `user` run `procedure` of `application`? 0: no; any other value: yes.
uint8_t O_VERIFI(std::string_view user, std::string_view application, std::string_view procedure);
// The question an application procedure asks about itself as it starts: O_VERIFI
// about `procedure` (traced as such), after the check for changes a panel's opening
// makes. Allowed, the start is audited (with a store) and the observer told; refused,
// the observer is told, and the refusal is audited as every refusal is. `title`
// names the procedure to a person ("Factores Integrales"). The rights of the answer
// are the calling thread's Kevo:A_ADI and the rest.
uint8_t VerifyStart(std::string_view user, std::string_view application, std::string_view procedure,
                    std::string_view title);

// Told of every start a procedure asks about, on the procedure's thread, once the
// answer is given. A host shows it; the audit does not depend on it.
class StartObserver {
 public:
  virtual ~StartObserver() = default;
  virtual void started(std::string_view procedure, std::string_view title, int64_t thread) = 0;
  virtual void refused(std::string_view procedure, std::string_view title, int64_t thread) = 0;
};
// One observer at a time (null: none). Returns once no call to the previous one is
// running, so the previous one may then go.
void observe_starts(StartObserver* observer);

// Control security of a procedure: a text whose first character "1" says it is defined.
std::string LEERSPR(std::string_view application, std::string_view procedure);
// Two characters for one control: SCCNOEJEC, then SCCVER.
std::string LEERSCC(std::string_view application, std::string_view procedure,
                    std::string_view control, std::string_view group,
                    std::optional<uint8_t> option = std::nullopt);
// Brings another application's frame forward. No result.
void O_TRAERTF(std::string_view window, std::string_view application, std::string_view module,
               std::string_view procedure);

#pragma pack(push, 1)
struct KevoQUEUECTL {
  rt::FString<41> NOMBRECONTROL;
};
struct KevoQUEUECMP {
  rt::FString<41> NOMBRECAMPO;
  rt::FString<41> ARCHIVO;
};
#pragma pack(pop)

// The security-definition procedure: opens its window (definition.h) on the calling
// thread and returns when it has closed.
void Kevo045(rt::Queue<KevoQUEUECTL>& controls, rt::Queue<KevoQUEUECMP>& fields);

// The answers. Keys and control names match ignoring case and trailing spaces.
namespace policy {
void reset();  // everything permitted, no control security
void permit(std::string_view key, bool allowed);
void set_control_security(std::string_view answer);  // LEERSPR's answer
void set_scc(std::string_view control, std::string_view noejec, std::string_view ver);
// What is set now, without asking (nothing is traced): LEERSPR's answer, and every
// control's two characters by its upper-cased name.
std::string control_security_answer();
std::map<std::string, std::string> scc_answers();
}  // namespace policy

}  // namespace Kevo55
