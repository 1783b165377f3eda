// The rules: allow, deny, revoke, rules.
#include <iostream>
#include <sstream>

#include "admin/commands/commands.h"
#include "admin/table.h"
#include "menu/catalogue.h"
#include "security/decisions.h"
#include "security/names.h"

namespace admin::commands {

namespace {

// Shared by allow, deny, revoke and rules, though each binds only some fields. The rights default
// therefore matters only to allow, the one command that reads it, and an empty subject or
// procedure can occur only in rules, where both are optional.
struct RuleOptions {
  std::string subject;
  std::string procedure;
  std::string rights = "1110";
  std::string application;
};

constexpr const char* kSubjectHelp = "user:NAME, group:CODE or everyone";
constexpr const char* kProcedureHelp =
    "A procedure (Pelun:BrwANS), a key (JORAP, ?ANALISIS), PELUN:* or *";

// "1110", "none", or names joined by commas: add,modify,delete,view-only.
sec::Rights ParseRights(const std::string& text) {
  // The digit form is tried first, and length alone does not settle it: "none" also has four
  // characters, but its first one is not 0 or 1, so it falls through to the names below.
  if (text.size() == 4 && text.find_first_not_of("01") == std::string::npos)
    return sec::Rights::from_digits(text);
  sec::Rights r;
  if (text == "none") return r;
  std::stringstream parts(text);
  std::string part;
  bool any = false;
  // Names add up, so their order and repeats make no difference. Parts are compared exactly as
  // split: "add, modify" is refused because its second part is " modify" with a space, and
  // "add,,modify" because of the empty part in the middle, while the trailing comma of "add,"
  // produces no further part.
  while (std::getline(parts, part, ',')) {
    any = true;
    if (part == "add")
      r.add = true;
    else if (part == "modify")
      r.modify = true;
    else if (part == "delete")
      r.remove = true;
    else if (part == "view-only")
      r.view_only = true;
    else
      Refuse(sec::Fault::BadInput,
             "unknown right \"" + part +
                 "\": use add, modify, delete, view-only, none or four digits");
  }
  // Reached with any still false only for an empty text, from which getline extracts nothing. A
  // lone "," does yield one empty part and is refused in the loop as an unknown right.
  if (!any) Refuse(sec::Fault::BadInput, "no rights given: use none for an allow without rights");
  return r;
}

// Writes the same names that ParseRights reads, so the output can be given back to --rights: add
// and modify set gives "add,modify", and nothing set gives "none".
std::string RightsText(const sec::Rights& r) {
  std::string out;
  const auto put = [&](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ",";
    out += name;
  };
  put(r.add, "add");
  put(r.modify, "modify");
  put(r.remove, "delete");
  put(r.view_only, "view-only");
  return out.empty() ? "none" : out;
}

// A key that nothing of the panel has may still name a procedure the store is kept
// for: warned of, and done.
bool KnownPattern(const std::string& pattern) {
  // The catalogue's key is normalised with name_key before matching, while the pattern is passed
  // as the caller gave it.
  const auto matches = [&](std::string_view key) {
    return sec::pattern_matches(pattern, sec::name_key(key));
  };
  // These three are tested by name, before the walk over the branches and their rows.
  if (matches(menu::kPanelProcedure) || matches(menu::kDefineSecurity) ||
      matches(menu::procedure::DulvoBrwBAT))
    return true;
  // A branch may have no gate, and an empty one is skipped so that a broad pattern is not matched
  // against an empty key. One match anywhere is enough.
  for (const menu::Branch* branch : menu::kBranches) {
    if (!branch->gate.empty() && matches(branch->gate)) return true;
    for (const menu::Row& row : branch->rows) {
      if (matches(row.key)) return true;
    }
  }
  return false;
}

// Returns normally in both cases, so the callers go on to change the store; the text goes to
// standard error to keep the result line on standard output by itself.
void WarnIfUnknown(const std::string& pattern) {
  if (KnownPattern(pattern)) return;
  std::cerr << "ordav-admin: warning: no panel row or procedure has the key \"" << pattern
            << "\" (is it spelt right?); done all the same\n";
}

// Serves both allow and deny. The subject, rights, procedure and application are settled before
// set_rule, so input refused on the way changes nothing in the store.
void SetRule(Tool& t, const RuleOptions& o, sec::Effect effect) {
  sec::Rule rule;
  rule.subject = ParseSubject(o.subject);
  rule.procedure = o.procedure;
  rule.effect = effect;
  // A deny carries no rights: the field keeps its default value, and the default text in the
  // options is not even parsed.
  if (effect == sec::Effect::Allow) rule.rights = ParseRights(o.rights);
  sec::check_name(rule.procedure, "procedure", sec::kProcedureWidth);
  // The resolved application goes into the rule and into the message, so the operator sees where
  // the rule landed even when the option was left out.
  rule.application = t.application(o.application, true);
  WarnIfUnknown(rule.procedure);
  t.store().set_rule(rule, t.actor());
  t.out() << rule.subject.text() << (effect == sec::Effect::Allow ? " allowed " : " denied ")
          << rule.procedure << " in " << rule.application
          << (effect == sec::Effect::Allow ? " (rights " + RightsText(rule.rights) + ")" : "")
          << '\n';
}

void Revoke(Tool& t, const RuleOptions& o) {
  const sec::Subject subject = ParseSubject(o.subject);
  const std::string application = t.application(o.application, true);
  WarnIfUnknown(o.procedure);
  // A false result means there was no such rule. It is refused rather than reported as done, so a
  // misspelt procedure cannot pass for a successful revocation.
  if (!t.store().revoke_rule(application, subject, o.procedure, t.actor()))
    Refuse(sec::Fault::NotFound, "no rule of " + subject.text() + " for " + o.procedure + " in " +
                                     application + "; nothing was changed");
  t.out() << "rule of " << subject.text() << " for " << o.procedure << " in " << application
          << " revoked\n";
}

// Options left out stay empty in the filter and do not narrow the list. The application is passed
// as typed, without t.application, so leaving it out is not turned into one particular
// application.
void ListRules(Tool& t, const RuleOptions& o) {
  sec::RuleFilter filter;
  filter.application = o.application;
  // Parsed only when given, since an empty text is not one of the subject forms; otherwise the
  // filter's subject keeps its initial state.
  if (!o.subject.empty()) filter.subject = ParseSubject(o.subject);
  filter.procedure = o.procedure;
  Table table({"APPLICATION", "SUBJECT", "PROCEDURE", "EFFECT", "RIGHTS"});
  for (const sec::Rule& r : t.store().list_rules(filter)) {
    // Rights mean something only for an allow, so a deny shows "-"; "none" would read like an
    // allow without rights.
    const bool allow = r.effect == sec::Effect::Allow;
    table.add({r.application, r.subject.text(), r.procedure, allow ? "allow" : "deny",
               allow ? RightsText(r.rights) : "-"});
  }
  table.print(t.out());
}

}  // namespace

void AddRules(Commands& c) {
  auto o = c.options<RuleOptions>();

  CLI::App* allow = c.command(nullptr, "allow", "Allow a subject a procedure, with rights",
                              [o](Tool& t) { SetRule(t, *o, sec::Effect::Allow); });
  allow->add_option("SUBJECT", o->subject, kSubjectHelp)->required();
  allow->add_option("PROCEDURE", o->procedure, kProcedureHelp)->required();
  allow->add_option("--rights", o->rights,
                    "add,modify,delete,view-only, none, or four digits (default 1110)");
  c.application_option(allow, o->application, "; * for every application");

  CLI::App* deny = c.command(nullptr, "deny", "Deny a subject a procedure",
                             [o](Tool& t) { SetRule(t, *o, sec::Effect::Deny); });
  deny->add_option("SUBJECT", o->subject, kSubjectHelp)->required();
  deny->add_option("PROCEDURE", o->procedure, kProcedureHelp)->required();
  c.application_option(deny, o->application, "; * for every application");

  CLI::App* revoke = c.command(nullptr, "revoke", "Remove a subject's rule for a procedure",
                               [o](Tool& t) { Revoke(t, *o); });
  revoke->add_option("SUBJECT", o->subject, kSubjectHelp)->required();
  revoke->add_option("PROCEDURE", o->procedure, "The rule's procedure, as it was given")
      ->required();
  c.application_option(revoke, o->application, "; * for every application");

  CLI::App* rules = c.command(nullptr, "rules", "List rules", [o](Tool& t) { ListRules(t, *o); });
  rules->add_option("--application", o->application, "Only this application's");
  rules->add_option("--subject", o->subject, "Only this subject's");
  rules->add_option("--procedure", o->procedure, "Only for this procedure or pattern");
}

}  // namespace admin::commands
