// The security-definition procedure, Kevo045: a window in which an administrator
// says, for the procedure named in Kevo:PROCESO, whether control security is defined
// and, per group, what each of the procedure's secured controls does: nothing,
// always greyed, always hidden, or greyed only when the window is asked to change
// (request 2).
//
// The window reads what is defined when it opens and writes only when the user
// saves, all of it at once or nothing; closing or cancelling writes nothing. Where
// it reads from and writes to is a DefinitionStore: the security store when one is
// in use, otherwise the service's in-memory policy (the demonstration mode).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kevo55 {

// What a control of a procedure does for a group, and the SCCNOEJEC/SCCVER pair
// that says so (LEERSCC's answer).
enum class ControlChoice : uint8_t { NotSecured, AlwaysGreyed, AlwaysHidden, GreyedOnChange };

// The pair read back as the panel reads it: "1" with "D" greys, "1" with anything
// else hides, "2" with a non-blank SCCVER greys on request 2, the rest is nothing.
ControlChoice choice_of(char noejec, char ver);
// The pair written for a choice: "  ", "1D", "1 ", "2D".
std::string pair_of(ControlChoice choice);
// How the window names a choice ("Siempre deshabilitado").
const char* label_of(ControlChoice choice);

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

// One change the user made: a control's choice for a group.
struct ControlChange {
  std::string group;
  std::string control;  // as handed to the window ("?Button7")
  ControlChoice choice = ControlChoice::NotSecured;
};

struct DefinitionChanges {
  bool defined_changed = false;
  bool defined = false;
  std::vector<ControlChange> controls;
  bool empty() const { return !defined_changed && controls.empty(); }
};

class DefinitionStore {
 public:
  virtual ~DefinitionStore() = default;
  // Reads what is defined for `procedure`. Returns an empty text, or why it could
  // not be read.
  virtual std::string load(std::string_view application, std::string_view procedure,
                           ProcedureSecurity& out) = 0;
  // Writes every change at once, recording that `user` made them, or writes nothing
  // and returns why.
  virtual std::string save(std::string_view application, std::string_view procedure,
                           const DefinitionChanges& changes, std::string_view user) = 0;
};

// The store the window works on from now on; null goes back to the policy.
void set_definition_store(std::shared_ptr<DefinitionStore> store);
std::shared_ptr<DefinitionStore> definition_store();

}  // namespace Kevo55
