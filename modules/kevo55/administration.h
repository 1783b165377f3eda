// The store's administration for the administrator who is signed in: what the
// administration module's console reads and changes, through the store session of
// store_session.h and the same store operations the administration tool uses. Each
// change is one transaction of the store, audited with the signed-in user and this
// program's origin.
//
// Only a signed-in user the store holds as an administrator may change anything;
// anyone else may read their own user and nothing more (access() says which).
// Nothing here throws: every operation answers a base::Result, whose fault says in
// words for the person at the console why it was refused; a refused change changes
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "modules/kevo55/definition.h"

namespace Kevo55::admin {

using base::Result;

struct Access {
  bool store = false;          // a store is named and can be used
  bool administrator = false;  // the signed-in user may administer it
  std::string user;            // the signed-in user, "" for none
  std::string message;         // why the console cannot administer, "" when it can
};
Access access();

// The store's change count now; a page remembers it when it reads.
uint64_t version();
// Has anybody changed the store since `version` was read (this console included)?
bool changed_since(uint64_t version);

// ---- users ----
struct UserLine {
  std::string name;
  std::string group;  // "" for none
  bool disabled = false;
  bool locked = false;
  int failed_attempts = 0;
  bool hide_tree = false;
  bool floating = false;
  bool administrator = false;
  bool must_change_password = false;  // a password an administrator set, not yet replaced
};
Result<std::vector<UserLine>> users();
// The signed-in user alone: what someone who is not an administrator may read.
Result<UserLine> own_user();
// Done when the password meets the store's rules; else what is missing, as one types.
Result<void> check_password(std::string_view password);
// With `must_change_password` the user chooses their own at the first sign-in.
Result<void> add_user(std::string_view name, std::string_view group, std::string_view password,
                      bool must_change_password = true);
// The user must choose a new one at the next sign-in (the store marks it): an
// administrator never knows a user's working password.
Result<void> set_password(std::string_view user, std::string_view password);
Result<void> set_disabled(std::string_view user, bool disabled);
Result<void> unlock_user(std::string_view user);
Result<void> set_group(std::string_view user, std::string_view group);
Result<void> set_preferences(std::string_view user, bool hide_tree, bool floating);

// ---- groups and applications ----
struct GroupLine {
  std::string code;
  std::string name;
  int users = 0;  // how many users are in it
};
Result<std::vector<GroupLine>> groups();
Result<void> add_group(std::string_view code, std::string_view name);
Result<void> rename_group(std::string_view code, std::string_view name);
// Refused, with the reason, while a user is in the group.
Result<void> remove_group(std::string_view code);

struct ApplicationLine {
  std::string code;
  std::string version_text;
};
Result<std::vector<ApplicationLine>> applications();
Result<void> add_application(std::string_view code, std::string_view version_text);
Result<void> set_version_text(std::string_view code, std::string_view version_text);
Result<void> remove_application(std::string_view code);

// ---- procedure rules ----
struct RuleLine {
  std::string application;  // "*" for every one
  std::string subject;      // "user:ana", "group:OPER", "everyone"
  std::string procedure;    // a name, a key or a pattern ("PELUN:*", "*")
  bool deny = false;
  bool add = false, modify = false, remove = false, view_only = false;
};
struct RuleFilter {
  std::string subject;      // "" for any, else as RuleLine writes it
  std::string application;  // "" for any
  std::string pattern;      // "" for any; else the rules whose procedure contains it
};
Result<std::vector<RuleLine>> rules(const RuleFilter& filter);
Result<void> set_rule(const RuleLine& rule);
Result<void> revoke_rule(const RuleLine& rule);

// What a rule not yet saved would change: for every enabled user, whether each of
// `procedures` is allowed now and would be with the rule (replacing the subject's
// rule for the same application and pattern, as saving it would).
struct PanelAnswers {
  std::string user;
  std::vector<bool> before, after;  // one per procedure
};
Result<std::vector<PanelAnswers>> preview_rule(const RuleLine& rule,
                                               const std::vector<std::string>& procedures);

// ---- why ----
struct Why {
  bool allowed = false;
  std::string decision;              // one line: what decided, in the store's words
  std::vector<std::string> matched;  // every rule that matched, one line each
};
// `application` "" is the session's own.
Result<Why> explain(std::string_view user, std::string_view application,
                    std::string_view procedure);

// ---- audit ----
struct AuditLine {
  int64_t id = 0;
  std::string at, actor, origin, action, user, application, procedure, detail;
};
struct AuditQuery {
  std::string user, actor, action, application;
  std::string since;   // "" or a UTC time (a date alone is its midnight)
  int64_t before = 0;  // only entries older than this id; 0 for the newest
  std::size_t limit = 50;
};
// Newest first.
Result<std::vector<AuditLine>> audit(const AuditQuery& query);

}  // namespace Kevo55::admin

namespace Kevo55::admin {

// ---- control security ----
// The procedures of `application` whose control security the store knows (a row saying
// whether it is defined, or a control's rule), in the store's order.
Result<std::vector<std::string>> control_procedures(std::string_view application);
// What is defined for one procedure, as the definition window reads it (whether control
// security is defined, every group, each group's choices), and its controls: those
// known already, then every other control the store has a rule for (as the store
// spells it).
struct ProcedureControls {
  ProcedureSecurity security;
  std::vector<std::string> controls;
};
Result<ProcedureControls> control_security(std::string_view application, std::string_view procedure,
                                           std::vector<std::string> known_controls);
// One control's choice for one group.
struct ControlCell {
  std::string control, group;
  ControlChoice choice = ControlChoice::NotSecured;
};
// Writes whether control security is defined for the procedure and every cell given,
// in one transaction (one audit entry per group).
Result<void> save_control_security(std::string_view application, std::string_view procedure,
                                   bool defined, const std::vector<ControlCell>& cells);

}  // namespace Kevo55::admin

namespace Kevo55::admin {

// ---- the audit chain ----
// What a walk along the whole audit trail's hash chain found.
struct ChainState {
  bool intact = false;
  int64_t entries = 0;
  int64_t broken_id = 0;  // the first entry that does not fit, 0 for none
  std::string why;        // how it does not fit, in the store's words
};
Result<ChainState> verify_audit();

// ---- the keyboard palette (Ir a…) ----
struct AliasLine {
  std::string application, procedure, words;
};
// The words of the options of `application` ("" for every one).
Result<std::vector<AliasLine>> aliases(std::string_view application);
Result<void> set_alias(const AliasLine& alias);
Result<void> remove_alias(std::string_view application, std::string_view procedure);
// Whether the palette of `application` shows its users what they may not run.
Result<bool> shows_refused(std::string_view application);
Result<void> set_show_refused(std::string_view application, bool show);
struct RequestLine {
  std::string at, user, application, procedure, rule;
};
// The users' requests for refused options, newest first ("" for every application).
Result<std::vector<RequestLine>> access_requests(std::string_view application);

// ---- seeing as someone else ----
// Whose panel to see: a user of the store, or (with `user` "") anyone in `group`
// ("" for no group); and rules not yet saved, weighed as if they were (each replacing
// the subject's rule for the same application and pattern, as saving it would).
struct SeeAs {
  std::string user;
  std::string group;
  std::vector<RuleLine> trial;
};
// One Why per procedure, decided from the store's rules as they are now with the
// trial ones; `application` "" is the session's own.
Result<std::vector<Why>> see_as(const SeeAs& who, std::string_view application,
                                const std::vector<std::string>& procedures);
// Reads a rule as a person writes it: "group:OPER deny Hiln:* in CORVENA",
// "user:ana allow Pelun:BrwANS" (every application; an allow with its three rights
// but view-only). The rule, or what is wrong with it.
Result<RuleLine> parse_rule(std::string_view text);
// The same written back.
std::string rule_text(const RuleLine& rule);

}  // namespace Kevo55::admin
