/*
 * Stores whether control security is defined for a procedure and, per control and group, a pair of
 * answer characters. The writing methods check their input before taking the lock, then do the
 * rest in one write of the core: look up the ids, replace rows through put_procedure and
 * put_control, add one audit entry and move the change count. The free functions do no locking,
 * auditing or counting of their own, so a caller must already be inside a turn of the core. Names
 * are matched by their folded key, while the printable spelling is stored beside it for display.
 */
#include "security/store_controls.h"

#include <map>

#include "security/audit.h"
#include "security/names.h"

namespace sec::core {

// Delete and insert together act as a replace, so a new spelling with the same key takes over the
// old row's name too. The caller's transaction holds the two statements together; without it, a
// failed insert would leave the procedure with no row.
void put_procedure(StoreCore& core, int64_t app, const std::string& procedure, bool defined) {
  core.db().query("DELETE FROM procedure_security WHERE application_id = ? AND proc_key = ?",
                  {app, name_key(procedure)});
  core.db().query(
      "INSERT INTO procedure_security (application_id, proc_name, proc_key, defined) "
      "VALUES (?, ?, ?, ?)",
      {app, printable(procedure), name_key(procedure), flag(defined)});
}

void put_control(StoreCore& core, int64_t app, int64_t group, const std::string& procedure,
                 const std::string& control, char noejec, char ver) {
  core.db().query(
      "DELETE FROM control_rules WHERE application_id = ? AND proc_key = ? AND control_key = ? "
      "AND group_id = ?",
      {app, name_key(procedure), name_key(control), group});
  // Two blanks mean there is no answer to keep, so the delete above is the whole job. One blank is
  // still stored: 'N' and ' ' make a row with "N" and " ".
  if (noejec == ' ' && ver == ' ') return;
  core.db().query(
      "INSERT INTO control_rules (application_id, proc_name, proc_key, control, control_key, "
      "group_id, noejec, ver) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {app, printable(procedure), name_key(procedure), printable(control), name_key(control), group,
       std::string(1, noejec), std::string(1, ver)});
}

// Each filter binds its key twice: an empty key makes the first test true and lets all rows
// through, otherwise the second test compares it.
std::vector<ControlRule> read_controls(StoreCore& core, std::string_view application,
                                       std::string_view procedure) {
  return read_each(
      core.db().query(
          "SELECT a.code, c.proc_name, c.control, g.code, c.noejec, c.ver FROM control_rules c "
          "JOIN applications a ON a.id = c.application_id JOIN user_groups g ON g.id = c.group_id "
          "WHERE (? = '' OR a.code_key = ?) AND (? = '' OR c.proc_key = ?) "
          "ORDER BY a.code_key, c.proc_key, c.control_key, g.code_key",
          {name_key(application), name_key(application), name_key(procedure), name_key(procedure)}),
      read_control);
}

std::vector<ProcedureSecurity> read_procedures(StoreCore& core, std::string_view application) {
  return read_each(
      core.db().query("SELECT a.code, p.proc_name, p.defined FROM procedure_security p "
                      "JOIN applications a ON a.id = p.application_id WHERE (? = '' "
                      "OR a.code_key = ?) ORDER BY a.code_key, p.proc_key",
                      {name_key(application), name_key(application)}),
      read_procedure);
}

void ControlSecurity::set_procedure_security(const ProcedureSecurity& row, const Actor& actor) {
  check_name(row.application, "application", kApplicationWidth);
  check_name(row.procedure, "procedure", kProcedureWidth);
  core_.write([&] {
    const int64_t app =
        core_.require_id("applications", "code_key", row.application, "application");
    put_procedure(core_, app, row.procedure, row.defined);
    // Written in the same transaction as the row, so the entry and the change commit together. The
    // empty argument is the user field, as this change concerns no single user.
    core_.audit(actor, audit::kControlSecuritySet, "", row.application, row.procedure,
                std::string("control security ") + (row.defined ? "defined" : "not defined"));
    core_.changed();
  });
}

void ControlSecurity::set_control_rule(const ControlRule& rule, const Actor& actor) {
  check_name(rule.application, "application", kApplicationWidth);
  check_name(rule.procedure, "procedure", kProcedureWidth);
  check_name(rule.control, "control", kControlWidth);
  check_name(rule.group, "group code", kGroupWidth);
  check_scc_char(rule.noejec, "SCCNOEJEC");
  check_scc_char(rule.ver, "SCCVER");
  core_.write([&] {
    const int64_t app =
        core_.require_id("applications", "code_key", rule.application, "application");
    // Both ids are found before put_control runs, so an unknown application or group throws while
    // the old row is still in place.
    const int64_t group = core_.require_id("user_groups", "code_key", rule.group, "group");
    put_control(core_, app, group, rule.procedure, rule.control, rule.noejec, rule.ver);
    // For control BTN, group SALES and the answers 'S' and 'N' the detail reads: BTN for group
    // SALES: "SN".
    core_.audit(actor, audit::kControlSecuritySet, "", rule.application, rule.procedure,
                rule.control + " for group " + rule.group + ": \"" + rule.noejec + rule.ver + "\"");
    core_.changed();
  });
}

// Sets a procedure's flag and a list of its controls in one transaction with one audit entry. Only
// the control and group pairs named in the change are replaced; other rules of the procedure stay
// as they are.
void ControlSecurity::define_control_security(const ControlSecurityChange& change,
                                              const Actor& actor,
                                              const std::function<void()>& permit) {
  check_name(change.application, "application", kApplicationWidth);
  check_name(change.procedure, "procedure", kProcedureWidth);
  if (!change.group.empty()) check_name(change.group, "group code", kGroupWidth);
  for (const auto& s : change.controls) {
    check_name(s.control, "control", kControlWidth);
    check_name(group_of(change, s), "group code", kGroupWidth);
    check_scc_char(s.noejec, "SCCNOEJEC");
    check_scc_char(s.ver, "SCCVER");
  }
  core_.write([&] {
    permit();
    const int64_t app =
        core_.require_id("applications", "code_key", change.application, "application");
    // Every group named must exist before anything is written; each is looked up once.
    std::map<std::string, int64_t> groups;
    // The map is keyed by the folded code, so two spellings of one group share a lookup. The 0 is
    // only a placeholder: if require_id throws, the whole write is left and the map goes with it.
    auto group_id = [&](const std::string& code) {
      auto [at, added] = groups.try_emplace(name_key(code), 0);
      if (added) at->second = core_.require_id("user_groups", "code_key", code, "group");
      return at->second;
    };
    if (!change.group.empty()) group_id(change.group);
    // Fills the map and ignores the results. An unknown group in the last setting therefore throws
    // before put_procedure has touched anything.
    for (const auto& s : change.controls) group_id(group_of(change, s));
    put_procedure(core_, app, change.procedure, change.defined);
    std::string detail =
        std::string("control security ") + (change.defined ? "defined" : "not defined");
    if (!change.group.empty()) detail += "; group " + change.group;
    for (const auto& s : change.controls) {
      // When a control and group pair is listed twice the later setting wins, since put_control
      // deletes first. The audit detail still shows both.
      put_control(core_, app, group_id(group_of(change, s)), change.procedure, s.control, s.noejec,
                  s.ver);
      detail += "; " + s.control;
      // A group is named here only when the setting has its own, as in: control security defined;
      // group SALES; BTN "SN". The audit call bounds the detail at 1000, so a long list may be cut
      // in the trail although every row is written.
      if (!s.group.empty()) detail += " for group " + s.group;
      detail += std::string(" \"") + s.noejec + s.ver + "\"";
    }
    core_.audit(actor, audit::kControlSecuritySet, "", change.application, change.procedure,
                detail);
    core_.changed();
  });
}

std::vector<ProcedureSecurity> ControlSecurity::list_procedure_security(
    std::string_view application) {
  // A single SELECT needs no transaction around it, so the lock alone is enough.
  return core_.at_once([&] { return read_procedures(core_, application); });
}

std::vector<ControlRule> ControlSecurity::list_control_rules(std::string_view application,
                                                             std::string_view procedure) {
  return core_.at_once([&] { return read_controls(core_, application, procedure); });
}

}  // namespace sec::core
