// The store's administration for the administrator who is signed in: what the
// administration module's console reads and changes, through the store session of
// store_session.h and the same store operations the administration tool uses. Each
// change is one transaction of the store, audited with the signed-in user and this
// program's origin.
//
// Only a signed-in user the store holds as an administrator may change anything;
// anyone else may read their own user and nothing more (access() says which).
// Nothing here throws: every operation answers "" or the message that says why it
// was refused, in words for the person at the console, and changes nothing then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/kevo55/definition.h"

namespace Kevo55::admin {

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
std::string users(std::vector<UserLine>& out);
// The signed-in user alone: what someone who is not an administrator may read.
std::string own_user(UserLine& out);
// "" when the password meets the store's rules; else what is missing, as one types.
std::string password_problem(std::string_view password);
// With `must_change_password` the user chooses their own at the first sign-in.
std::string add_user(std::string_view name, std::string_view group, std::string_view password,
                     bool must_change_password = true);
// The user must choose a new one at the next sign-in (the store marks it): an
// administrator never knows a user's working password.
std::string set_password(std::string_view user, std::string_view password);
std::string set_disabled(std::string_view user, bool disabled);
std::string unlock_user(std::string_view user);
std::string set_group(std::string_view user, std::string_view group);
std::string set_preferences(std::string_view user, bool hide_tree, bool floating);

// ---- groups and applications ----
struct GroupLine {
  std::string code;
  std::string name;
  int users = 0;  // how many users are in it
};
std::string groups(std::vector<GroupLine>& out);
std::string add_group(std::string_view code, std::string_view name);
std::string rename_group(std::string_view code, std::string_view name);
// Refused, with the reason, while a user is in the group.
std::string remove_group(std::string_view code);

struct ApplicationLine {
  std::string code;
  std::string version_text;
};
std::string applications(std::vector<ApplicationLine>& out);
std::string add_application(std::string_view code, std::string_view version_text);
std::string set_version_text(std::string_view code, std::string_view version_text);
std::string remove_application(std::string_view code);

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
std::string rules(const RuleFilter& filter, std::vector<RuleLine>& out);
std::string set_rule(const RuleLine& rule);
std::string revoke_rule(const RuleLine& rule);

// What a rule not yet saved would change: for every enabled user, whether each of
// `procedures` is allowed now and would be with the rule (replacing the subject's
// rule for the same application and pattern, as saving it would).
struct PanelAnswers {
  std::string user;
  std::vector<bool> before, after;  // one per procedure
};
std::string preview_rule(const RuleLine& rule, const std::vector<std::string>& procedures,
                         std::vector<PanelAnswers>& out);

// ---- why ----
struct Why {
  bool allowed = false;
  std::string decision;              // one line: what decided, in the store's words
  std::vector<std::string> matched;  // every rule that matched, one line each
};
// `application` "" is the session's own.
std::string explain(std::string_view user, std::string_view application, std::string_view procedure,
                    Why& out);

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
std::string audit(const AuditQuery& query, std::vector<AuditLine>& out);

}  // namespace Kevo55::admin

namespace Kevo55::admin {

// ---- control security ----
// The procedures of `application` whose control security the store knows (a row saying
// whether it is defined, or a control's rule), in the store's order.
std::string control_procedures(std::string_view application, std::vector<std::string>& out);
// What is defined for `procedure` of `application`, as the definition window reads it:
// whether control security is defined, every group, and each group's choices. The
// controls the store has a rule for are added to `controls` (names as the store spells
// them) unless already there.
std::string control_security(std::string_view application, std::string_view procedure,
                             ProcedureSecurity& out, std::vector<std::string>& controls);
// One control's choice for one group.
struct ControlCell {
  std::string control, group;
  ControlChoice choice = ControlChoice::NotSecured;
};
// Writes whether control security is defined for the procedure and every cell given,
// in one transaction (one audit entry per group).
std::string save_control_security(std::string_view application, std::string_view procedure,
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
std::string verify_audit(ChainState& out);

// ---- the keyboard palette (Ir a…) ----
struct AliasLine {
  std::string application, procedure, words;
};
// The words of the options of `application` ("" for every one).
std::string aliases(std::string_view application, std::vector<AliasLine>& out);
std::string set_alias(const AliasLine& alias);
std::string remove_alias(std::string_view application, std::string_view procedure);
// Whether the palette of `application` shows its users what they may not run.
std::string shows_refused(std::string_view application, bool& out);
std::string set_show_refused(std::string_view application, bool show);
struct RequestLine {
  std::string at, user, application, procedure, rule;
};
// The users' requests for refused options, newest first ("" for every application).
std::string access_requests(std::string_view application, std::vector<RequestLine>& out);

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
std::string see_as(const SeeAs& who, std::string_view application,
                   const std::vector<std::string>& procedures, std::vector<Why>& out);
// Reads a rule as a person writes it: "group:OPER deny Hiln:* in CORVENA",
// "user:ana allow Pelun:BrwANS" (every application; an allow with its three rights
// but view-only). "" or what is wrong with it.
std::string parse_rule(std::string_view text, RuleLine& out);
// The same written back.
std::string rule_text(const RuleLine& rule);

}  // namespace Kevo55::admin
