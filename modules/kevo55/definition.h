// The security-definition procedure, Kevo045: a window in which an administrator
// says, for the procedure named in Kevo:PROCESO, whether control security is defined
// and, per group, what each of the procedure's secured controls does: nothing,
// always greyed, always hidden, or greyed only when the window is asked to change
// (request 2).
//
// The window reads what is defined when it opens and writes only when the user
// saves: one group's definition at a time, all of it at once or nothing. Choosing
// another group with unsaved changes asks whether to save them first; closing or
// cancelling writes nothing. Where
// it reads from and writes to is a DefinitionStore: the security store when one is
// in use, otherwise the service's in-memory policy (the demonstration mode).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kevo55 {

// What a control of a procedure does for a group, and the SCCNOEJEC/SCCVER pair
// that says so (LEERSCC's answer).
enum class ControlChoice : uint8_t { NotSecured, AlwaysGreyed, AlwaysHidden, GreyedOnChange };
// Every choice, in the order the windows offer them.
inline constexpr ControlChoice kControlChoices[] = {
    ControlChoice::NotSecured, ControlChoice::AlwaysGreyed, ControlChoice::AlwaysHidden,
    ControlChoice::GreyedOnChange};

// The pair read back as the panel reads it: "1" with "D" greys, "1" with anything
// else hides, "2" with a non-blank SCCVER greys on request 2, the rest is nothing.
ControlChoice choice_of(char noejec, char ver);
// The pair written for a choice: "  ", "1D", "1 ", "2D".
std::string pair_of(ControlChoice choice);
// How the window names a choice ("Siempre deshabilitado").
const char* label_of(ControlChoice choice);
// The choice a window's words name, or none.
std::optional<ControlChoice> choice_named(std::string_view label);

struct DefinitionGroup {
  std::string code;  // up to 4 characters
  std::string name;
};

// What is defined for one procedure of one application, as the window shows it.
struct ProcedureSecurity {
  bool defined = false;  // LEERSPR answers "1"
  std::vector<DefinitionGroup> groups;
  // group code -> control name -> choice; both keys clipped and upper-cased. A
  // control without an entry is not secured.
  std::map<std::string, std::map<std::string, ControlChoice>> choices;
};

// What one Save writes: whether control security is defined for the procedure, and
// the choice of every control of the window for one group. It replaces what that
// group had for the procedure's controls.
struct DefinitionSave {
  bool defined = false;
  std::string group;
  std::vector<std::pair<std::string, ControlChoice>> controls;  // names as handed ("?Button7")
};

class DefinitionStore {
 public:
  virtual ~DefinitionStore() = default;
  // Reads what is defined for `procedure`. Returns an empty text, or why it could
  // not be read.
  virtual std::string load(std::string_view application, std::string_view procedure,
                           ProcedureSecurity& out) = 0;
  // Writes everything in `save` at once, recording that `user` did, or writes
  // nothing and returns why.
  virtual std::string save(std::string_view application, std::string_view procedure,
                           const DefinitionSave& save, std::string_view user) = 0;
};

// The store the window works on: the one set here (tests), else the security store
// in use (store_session.h), else the policy. Null clears what was set.
void set_definition_store(std::shared_ptr<DefinitionStore> store);
std::shared_ptr<DefinitionStore> definition_store();

}  // namespace Kevo55
