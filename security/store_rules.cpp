/*
 * Stores, removes and lists procedure rules, and gathers what is needed to decide a user's rights
 * in an application. Changes go through RuleBook: input is checked first, then inside one write
 * the names become ids, the rule is changed, the audit entry is added and core_.changed() is
 * called. For decisions, read_decisions collects the user, the matching rules, the procedure and
 * control security and the change count into one immutable Decisions object. Both explain_all and
 * load_decisions call it inside a read, because it takes no lock itself.
 */
#include "security/store_rules.h"

#include "security/audit.h"
#include "security/codecs.h"
#include "security/names.h"
#include "security/store_controls.h"
#include "security/utf8.h"

namespace sec::core {

using sql::Params;
using sql::Row;
using sql::Rows;

// Rules for every application have no application row, so COALESCE gives them '' and they sort
// before those of a named one. The text needs the aliases a, r, u and g from kRuleColumns, and its
// leading space, since it is appended straight after other SQL.
const char* const kRuleOrder =
    " ORDER BY COALESCE(a.code_key, ''), r.subject_kind, COALESCE(u.name_key, g.code_key, ''), "
    "r.proc_key";

namespace {

// What identifies a rule besides its procedure. An id of 0 stands for "none", which relies on no
// stored row having id 0: a rule for everyone in "*" has all three ids at 0.
struct RuleKey {
  int64_t application = 0, user = 0, group = 0;
  SubjectKind kind = SubjectKind::Everyone;
};

// Turns names into ids inside the caller's write, so the ids still hold when the delete and insert
// use them.
RuleKey rule_key(StoreCore& core, const std::string& application, const Subject& subject) {
  RuleKey key;
  key.kind = subject.kind;
  if (application != "*") {
    key.application = core.require_id("applications", "code_key", application, "application");
  }
  if (subject.kind == SubjectKind::User) {
    key.user = core.require_id("users", "name_key", subject.name, "user");
  } else if (subject.kind == SubjectKind::Group) {
    key.group = core.require_id("user_groups", "code_key", subject.name, "group");
  }
  return key;
}

// Compares with COALESCE because SQL's NULL equals nothing, not even NULL: a plain "user_id = ?"
// would miss every rule stored without a user. The effect and rights are not compared, so an Allow
// and a Deny for the same subject and procedure are one rule here. RETURNING gives a row for what
// was deleted, so an empty result means there was no such rule.
bool delete_rule(StoreCore& core, const RuleKey& key, std::string_view procedure) {
  return !core.db()
              .query(
                  "DELETE FROM rules WHERE COALESCE(application_id, 0) = ? AND subject_kind = ? "
                  "AND COALESCE(user_id, 0) = ? AND COALESCE(group_id, 0) = ? AND proc_key = ? "
                  "RETURNING id",
                  {key.application, std::string(codec::text(key.kind)), key.user, key.group,
                   name_key(procedure)})
              .empty();
}

// The audit trail's wording of a rule. Rights are left out for a Deny, where set_rule has cleared
// them.
std::string rule_text(const Rule& r) {
  std::string t = std::string(codec::text(r.effect)) + " " + r.procedure + " for " +
                  r.subject.text() + " in " + r.application;
  if (r.effect == Effect::Allow) t += " rights " + r.rights.digits();
  return t;
}

}  // namespace

// Does not look for an existing rule: set_rule deletes the old one first, and an import refuses
// duplicates and starts from an emptied table.
void insert_rule(StoreCore& core, const Rule& r, int64_t application, int64_t user, int64_t group) {
  Params p{nullptr,
           std::string(codec::text(r.subject.kind)),
           nullptr,
           nullptr,
           printable(r.procedure),
           name_key(r.procedure),
           std::string(codec::text(r.effect)),
           flag(r.rights.add),
           flag(r.rights.modify),
           flag(r.rights.remove),
           flag(r.rights.view_only)};
  // Ids of 0 leave their nullptr in place and are stored as NULL. A group's rule for "*" thus
  // fills p[3] alone, and p[0] and p[2] stay NULL.
  if (application != 0) p[0] = application;
  if (user != 0) p[2] = user;
  if (group != 0) p[3] = group;
  core.db().query(
      "INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, "
      "proc_key, effect, r_add, r_modify, r_delete, r_view_only) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      p);
}

void RuleBook::set_rule(const Rule& rule, const Actor& actor) {
  check_rule_application(rule.application);
  check_subject(rule.subject);
  check_pattern(rule.procedure);
  // A copy, because a Deny loses whatever rights the caller passed with it.
  Rule r = rule;
  if (r.effect == Effect::Deny) r.rights = {};
  core_.write([&] {
    const RuleKey key = rule_key(core_, r.application, r.subject);
    // Replaces by deleting and inserting in the same write. The result is ignored: the first time
    // a rule is set there is nothing to delete.
    delete_rule(core_, key, r.procedure);
    insert_rule(core_, r, key.application, key.user, key.group);
    // The audit entry's user is filled for a user's rule and left empty for a group's or
    // everyone's; rule_text names the subject in all cases.
    core_.audit(actor, audit::kRuleSet, r.subject.kind == SubjectKind::User ? r.subject.name : "",
                r.application, r.procedure, rule_text(r));
    core_.changed();
  });
}

bool RuleBook::revoke_rule(std::string_view application, const Subject& subject,
                           std::string_view procedure, const Actor& actor) {
  check_rule_application(std::string(application));
  check_subject(subject);
  check_pattern(std::string(procedure));
  bool removed = false;
  core_.write([&] {
    const RuleKey key = rule_key(core_, std::string(application), subject);
    removed = delete_rule(core_, key, procedure);
    // Leaves the lambda, not the method: with nothing removed there is no audit entry and no
    // changed(), and the caller gets false.
    if (!removed) return;
    core_.audit(actor, audit::kRuleRevoked, subject.kind == SubjectKind::User ? subject.name : "",
                std::string(application), std::string(procedure),
                "rule of " + subject.text() + " for " + std::string(procedure) + " in " +
                    std::string(application));
    core_.changed();
  });
  return removed;
}

std::vector<Rule> RuleBook::list_rules(const RuleFilter& filter) {
  // A condition that is true for every row, so each filter below can add its own " AND ...".
  // Values must join p in the order their question marks join the text.
  std::string where = "WHERE 1 = 1";
  Params p;
  if (!filter.application.empty()) {
    // "*" selects the rules stored without an application, not the rules of all applications; an
    // empty filter does that. A named application likewise lists its own rules without the "*"
    // ones.
    if (filter.application == "*") {
      where += " AND r.application_id IS NULL";
    } else {
      where += " AND a.code_key = ?";
      p.emplace_back(name_key(filter.application));
    }
  }
  if (filter.subject) {
    where += " AND r.subject_kind = ?";
    p.emplace_back(std::string(codec::text(filter.subject->kind)));
    // Everyone has no name to compare, so the kind alone selects those rules.
    if (filter.subject->kind == SubjectKind::User) {
      where += " AND u.name_key = ?";
      p.emplace_back(name_key(filter.subject->name));
    } else if (filter.subject->kind == SubjectKind::Group) {
      where += " AND g.code_key = ?";
      p.emplace_back(name_key(filter.subject->name));
    }
  }
  if (!filter.procedure.empty()) {
    where += " AND r.proc_key = ?";
    p.emplace_back(name_key(filter.procedure));
  }
  return core_.at_once([&] {
    std::vector<Rule> rules;
    for (const Row& row : core_.db().query(std::string(kRuleColumns) + where + kRuleOrder, p)) {
      rules.push_back(read_rule(row));
    }
    return rules;
  });
}

std::vector<Explanation> RuleBook::explain_all(std::string_view user, std::string_view application,
                                               const std::vector<std::string>& procedures) {
  const auto decisions = core_.read([&] {
    // An unknown application is an error here, while load_decisions returns Decisions that refuse
    // everything. An unknown user is no error in either.
    if (!core_.find_id("applications", "code_key", application)) {
      throw StoreError(Fault::NotFound, "no application \"" + printable(application) + "\"");
    }
    return read_decisions(core_, user, application);
  });
  std::vector<Explanation> out;
  // Runs after the read has ended, on the one Decisions object, so all the procedures are
  // explained from the same state of the store.
  for (const auto& procedure : procedures) {
    Explanation e = decisions->explain(procedure);
    e.user = decisions->known_user() ? decisions->user().name : printable(user);
    out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<const Decisions> RuleBook::load_decisions(std::string_view user,
                                                          std::string_view application) {
  return core_.read([&] { return read_decisions(core_, user, application); });
}

std::shared_ptr<const Decisions> read_decisions(StoreCore& core, std::string_view user,
                                                std::string_view application) {
  sql::Connection& db = core.db();
  // Read in the same transaction as the rows below, so the version given to the Decisions belongs
  // to the rules they hold.
  const uint64_t version = core.read_change_count();
  // Text that is not UTF-8 is refused before it can reach a query.
  if (!is_utf8(user) || !is_utf8(application)) {
    return Decisions::refuse_all(printable(user), printable(application));
  }
  const Rows users = db.query(std::string(kUserColumns) + "WHERE u.name_key = ?", {name_key(user)});
  const Rows apps = db.query("SELECT id, code, version_text FROM applications WHERE code_key = ?",
                             {name_key(application)});
  if (users.empty() || apps.empty()) {
    return Decisions::refuse_all(printable(user), printable(application));
  }
  const User u = read_user(users[0]);
  const int64_t user_id = users[0].integer(9);
  const int64_t app_id = apps[0].integer(0);
  // A user without a group keeps the NULL. "r.group_id = NULL" is true for no row, so the group
  // part of the query then finds nothing.
  Params group_param{nullptr};
  if (!u.group.empty()) group_param[0] = *core.find_id("user_groups", "code_key", u.group);
  const std::string app_filter = " AND (r.application_id = ? OR r.application_id IS NULL)";
  // A rule belongs to one user, one group or everyone, so the three parts do not overlap and UNION
  // ALL repeats none. Each part has its own copy of app_filter, which fixes the order of the
  // values: user, application, group, application, application.
  const std::string sql = std::string(kRuleColumns) + "WHERE r.user_id = ?" + app_filter +
                          " UNION ALL " + kRuleColumns + "WHERE r.group_id = ?" + app_filter +
                          " UNION ALL " + kRuleColumns + "WHERE r.subject_kind = 'everyone'" +
                          app_filter;
  std::vector<Rule> rules;
  for (const Row& row : db.query(sql, {user_id, app_id, group_param[0], app_id, app_id})) {
    rules.push_back(read_rule(row));
  }
  std::vector<ProcedureSecurity> procedures;
  for (const Row& row :
       db.query("SELECT proc_name, defined FROM procedure_security WHERE application_id = ?",
                {app_id})) {
    procedures.push_back({apps[0].text(1), row.text(0), row.flag(1)});
  }
  std::vector<ControlRule> controls = read_controls(core, apps[0].text(1), "");
  // Carries the application's code as stored, not as the caller spelled it.
  return std::make_shared<const Decisions>(u, Application{apps[0].text(1), apps[0].text(2)},
                                           std::move(rules), std::move(procedures),
                                           std::move(controls), version);
}

}  // namespace sec::core
