// Who may run what: the decision rules, and a signed-in user's decisions held in
// memory so that a panel never waits on the store.
//
// For a user, an application and a procedure (names compared by key):
//   1. an unknown or disabled user is refused everything;
//   2. the rules that match are those of the application (or of "*") whose pattern
//      matches the procedure, at three levels: the user's own, the user's group's,
//      everyone's;
//   3. the most specific level that has a matching rule decides: user over group
//      over everyone;
//   4. within that level a deny beats any allow;
//   5. an allow grants the rights of its most specific pattern (an exact name over
//      the longest prefix over "*");
//   6. no matching rule at any level refuses (fail closed).
// docs/security.md gives examples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "security/names.h"
#include "security/records.h"

namespace sec {

enum class Level { None, Everyone, Group, User };

enum class Reason {
  Rule,          // `rule` decided
  NoRule,        // nothing matched: refused
  UnknownUser,   // refused
  DisabledUser,  // refused
};

struct Decision {
  bool allowed = false;
  Rights rights;  // the deciding allow's rights; all false for a refusal
  Reason reason = Reason::NoRule;
  Level level = Level::None;
  std::optional<Rule> rule;  // the deciding rule, when one decided
};

// A decision with its working shown, for `explain`: every rule that matched, at
// every level, in the order they were weighed (most specific level first).
struct Explanation {
  std::string user;
  std::string application;
  std::string procedure;
  Decision decision;
  std::vector<Rule> matched;
};

// One line of text for an explanation: "allowed by user:ana allow Pelun:BrwANS in
// CORVENA (rights 1110)", "refused: no rule matches", "refused by group:OPER deny ...".
std::string describe(const Explanation& explanation);
// Why a refusal, in the user's own Spanish, as the palette and `explain` tell it: "No
// tiene permiso: la regla del grupo OPER lo deniega", "No tiene permiso: ninguna
// regla se lo permite". Empty for an allowed one.
std::string refusal_reason(const Explanation& explanation);

// Does `pattern` match the procedure whose key is `procedure_key`?
bool pattern_matches(std::string_view pattern, std::string_view procedure_key);

// Decides from a user's candidate rules: `rules` are the rules of the user, of the
// user's group and of everyone for the application (the caller selects them;
// `group` names the user's group). This is the one place the rules above live; the
// store's explain and the loaded decisions both call it.
Explanation decide(const std::string& user, const std::string& group,
                   const std::string& application, const std::string& procedure,
                   const std::vector<Rule>& rules);

// What one signed-in user may do in one application, loaded from the store at sign-in
// (one query for the rules) and answered from memory. Immutable once built, so many
// threads ask at once without a lock; a newer one replaces it when the store changes.
class Decisions {
 public:
  // The session's user; `user.disabled` refuses everything.
  Decisions(User user, Application application, std::vector<Rule> rules,
            const std::vector<ProcedureSecurity>& procedures,
            const std::vector<ControlRule>& controls, uint64_t version);
  // An empty set for an unknown user: refuses everything.
  static std::shared_ptr<const Decisions> refuse_all(std::string user, std::string application);

  // O_VERIFI for this user and application. `procedure` is any spelling of the name.
  Decision decide(std::string_view procedure) const;
  // The same answer without the deciding rule: allowed or not, and the rights. For
  // callers that ask often and need the rule only for a refusal.
  bool allows(std::string_view procedure, Rights& rights) const;
  // The same with its working shown.
  Explanation explain(std::string_view procedure) const;
  // LEERSPR: "1" or "0" from the procedure's row, "" without one.
  std::string procedure_security(std::string_view procedure) const;
  // LEERSCC: SCCNOEJEC then SCCVER for the control and group, "  " without a row.
  std::array<char, 2> control(std::string_view procedure, std::string_view control,
                              std::string_view group) const;

  const User& user() const { return user_; }
  const Application& application() const { return application_; }
  bool known_user() const { return known_; }
  // The store's change count when these were loaded.
  uint64_t version() const { return version_; }

 private:
  Decisions() = default;
  template <class W>
  void weigh(std::string_view key, W& weigher) const;
  struct Level3 {  // the exact-name rules of one procedure key, per level
    const Rule* allow[3] = {nullptr, nullptr, nullptr};
    const Rule* deny[3] = {nullptr, nullptr, nullptr};
  };
  User user_;
  Application application_;
  bool known_ = false;
  uint64_t version_ = 0;
  std::vector<Rule> rules_;
  std::unordered_map<std::string, Level3, KeyHash, std::equal_to<>> exact_;  // by procedure key
  struct Pattern {
    const Rule* rule;
    int level;
    std::string prefix;  // the pattern's key without its "*"
  };
  std::vector<Pattern> patterns_;
  template <class V>
  using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;
  KeyMap<bool> procedures_;  // by procedure key
  // By procedure key, then by control key and group key.
  KeyMap<KeyMap<std::array<char, 2>>> controls_;
};

}  // namespace sec
