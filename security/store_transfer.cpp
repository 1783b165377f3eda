/*
 * Writes the store's configuration and audit trail out, and replaces the configuration from such
 * an export. Export fills one Contents, hands it over, then passes on the audit entries, all
 * inside one read. Import runs check_contents before it touches the store, then in one write
 * empties the tables and fills them again, those that others refer to first. Rows get new ids, so
 * maps keyed by name_key turn the names in the Contents into ids. Their at() lookups rely on
 * check_contents having found every name, so the two methods must change together.
 */
#include "security/store_transfer.h"

#include <map>
#include <set>

#include "security/audit.h"
#include "security/names.h"
#include "security/schema.h"
#include "security/store_controls.h"
#include "security/store_palette.h"
#include "security/store_rules.h"
#include "security/store_users.h"
#include "security/utc_time.h"

namespace sec::core {

using sql::Params;
using sql::Row;

// Calls configuration once, before the first entry, so a receiver can write the two parts in that
// order. Both callbacks run inside the read, which stays open for as long as they take.
void StoreTransfer::export_streamed(const std::function<void(const Contents&)>& configuration,
                                    const std::function<void(const AuditEntry&)>& entry) {
  core_.read([&] {
    sql::Connection& db = core_.db();
    Contents c;
    c.schema_version = kSchemaVersion;
    c.applications = read_applications(core_);
    c.groups = read_groups(core_);
    // Column 8 is the password verifier, kept beside the User that read_user makes from the same
    // row.
    for (const Row& row : db.query(std::string(kUserColumns) + "ORDER BY u.name_key")) {
      c.users.push_back({read_user(row), row.text(8)});
    }
    for (const Row& row : db.query(std::string(kRuleColumns) + kRuleOrder)) {
      c.rules.push_back(read_rule(row));
    }
    c.procedures = read_procedures(core_, "");
    c.controls = read_controls(core_, "", "");
    c.aliases = read_aliases(core_, "");
    // Carries the applications whose setting is 1. A setting of 0 is not exported, so after an
    // import that application has no row in palette_settings.
    for (const Row& row :
         db.query("SELECT a.code FROM palette_settings p JOIN applications a ON a.id = "
                  "p.application_id WHERE p.show_refused = 1 ORDER BY a.code_key")) {
      c.refused_shown.push_back(row.text(0));
    }
    c.requests = read_requests(core_, "");
    configuration(c);
    // The trail a page at a time, by id: a long trail is never held whole. The last id
    // is fixed first, so what is appended meanwhile waits for the next export.
    const sql::Rows last = db.query("SELECT max(id) FROM audit");
    // With end at 0 the first page asks for ids above 0 and up to 0, gets nothing and ends the
    // loop.
    const int64_t end = last.empty() ? 0 : last[0].integer(0);
    int64_t after = 0;
    for (;;) {
      const sql::Rows page =
          db.query(std::string(kAuditColumns) + "WHERE id > ? AND id <= ? ORDER BY id LIMIT 2000",
                   {after, end});
      for (const Row& row : page) entry(read_audit(row));
      // A short page is the last one: 4500 entries come as 2000, 2000 and 500. With exactly 4000,
      // a third, empty page ends the loop. The test must stand before page.back(), which needs a
      // row. The 2000 here and the LIMIT in the query must stay equal, or the export stops early
      // or reads on past a short page.
      if (page.size() < 2000) break;
      after = page.back().integer(0);
    }
  });
}

// Replaces the configuration and does not merge: what the Contents lack is gone afterwards. The
// checks come first, so contents that fail them leave the store untouched.
void StoreTransfer::import_contents(const Contents& c, const Actor& actor) {
  check_contents(c);
  core_.write([&] {
    sql::Connection& db = core_.db();
    // The verifiers held now, for users the import brings none for (an export made by
    // someone who may not read them): those keep theirs, and a user new to the store
    // must bring one.
    std::map<std::string, std::string> held;
    // Must be read before the deletes below, which take the users' rows with them.
    for (const Row& row : db.query("SELECT name_key, password_hash FROM users"))
      held[row.text(0)] = row.text(1);
    // Done for all users before anything is deleted. It also lets held.at() below rely on finding
    // a verifier for each user who brings none.
    for (const auto& u : c.users) {
      if (u.password_hash.empty() && held.count(name_key(u.user.name)) == 0) {
        throw StoreError(Fault::BadInput, "user \"" + u.user.name +
                                              "\" comes without a password verifier and is not "
                                              "in the store (an export made without the store "
                                              "owner's rights carries none)");
      }
    }
    // Tables that hold ids of others are emptied before the tables they point to: rules before
    // users, users before user_groups. The audit table is not in the list, so the trail from
    // before the import stays.
    for (const char* table :
         {"access_requests", "option_aliases", "palette_settings", "control_rules",
          "procedure_security", "rules", "users", "user_groups", "applications"}) {
      db.query(std::string("DELETE FROM ") + table);
    }
    // The new ids by name_key, the form check_contents compares names in, so a rule may spell a
    // user's name differently from the user's own entry as long as both give the same key.
    std::map<std::string, int64_t> apps, groups, users;
    for (const auto& a : c.applications) {
      apps[name_key(a.code)] = db.query(
                                     "INSERT INTO applications (code, code_key, version_text) "
                                     "VALUES (?, ?, ?) RETURNING id",
                                     {a.code, name_key(a.code), a.version_text})[0]
                                   .integer(0);
    }
    // Groups go in before users, whose rows hold a group's id.
    for (const auto& g : c.groups) {
      groups[name_key(g.code)] =
          db.query("INSERT INTO user_groups (code, code_key, name) VALUES (?, ?, ?) RETURNING id",
                   {g.code, name_key(g.code), g.name})[0]
              .integer(0);
    }
    for (const auto& u : c.users) {
      // The order follows the column list of the INSERT below; p[2], the group, stays NULL for a
      // user without one. An empty creation time becomes the time of the import. Failure count and
      // lock are taken over as they come, so a locked user is still locked after the import.
      Params p{u.user.name,
               name_key(u.user.name),
               nullptr,
               u.password_hash.empty() ? held.at(name_key(u.user.name))
                                       : convert_hash(u.password_hash),  // an older one converts
               flag(u.user.disabled),
               flag(u.user.locked),
               static_cast<int64_t>(u.user.failed_attempts),
               flag(u.user.hide_tree),
               flag(u.user.floating),
               u.user.created_at.empty() ? utc_now() : u.user.created_at,
               flag(u.user.administrator),
               flag(u.user.must_change_password)};
      if (!u.user.group.empty()) p[2] = groups.at(name_key(u.user.group));
      users[name_key(u.user.name)] =
          db.query(
                "INSERT INTO users (name, name_key, group_id, password_hash, disabled, locked, "
                "failed_attempts, hide_tree, floating, created_at, administrator, "
                "must_change_password) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                p)[0]
              .integer(0);
    }
    // An id of 0 tells insert_rule to store NULL: "*" gives 0 for the application, and a rule for
    // everyone gives 0 for both user and group.
    for (const auto& r : c.rules) {
      const int64_t app = r.application != "*" ? apps.at(name_key(r.application)) : 0;
      const int64_t user =
          r.subject.kind == SubjectKind::User ? users.at(name_key(r.subject.name)) : 0;
      const int64_t group =
          r.subject.kind == SubjectKind::Group ? groups.at(name_key(r.subject.name)) : 0;
      insert_rule(core_, r, app, user, group);
    }
    for (const auto& ps : c.procedures) {
      put_procedure(core_, apps.at(name_key(ps.application)), ps.procedure, ps.defined);
    }
    // Control security is held per group, so unlike a rule each entry needs both an application
    // and a group.
    for (const auto& cr : c.controls) {
      put_control(core_, apps.at(name_key(cr.application)), groups.at(name_key(cr.group)),
                  cr.procedure, cr.control, cr.noejec, cr.ver);
    }
    for (const auto& a : c.aliases) {
      db.query(
          "INSERT INTO option_aliases (application_id, proc_name, proc_key, words) "
          "VALUES (?, ?, ?, ?)",
          {apps.at(name_key(a.application)), a.procedure, name_key(a.procedure), a.words});
    }
    // Being in the list is the whole setting, so the value stored is a fixed 1.
    for (const std::string& code : c.refused_shown) {
      db.query("INSERT INTO palette_settings (application_id, show_refused) VALUES (?, 1)",
               {apps.at(name_key(code))});
    }
    for (const auto& r : c.requests) {
      db.query(
          "INSERT INTO access_requests (at, user_id, application_id, proc_name, proc_key, "
          "deciding_rule) VALUES (?, ?, ?, ?, ?, ?)",
          {r.at, users.at(name_key(r.user)), apps.at(name_key(r.application)), r.procedure,
           name_key(r.procedure), r.rule});
    }
    // Runs for contents of schema version 1 but not 2 or later, and after the inserts, so that it
    // works on the imported rows and not on those just deleted.
    if (c.schema_version < 2) db.query(schema::kAdministratorsOfVersion1);
    // Recorded in the same write as the import. The entry concerns no single user, application or
    // procedure, so those stay empty and the counts go in the text.
    core_.audit(
        actor, audit::kImported, "", "", "",
        std::to_string(c.users.size()) + " users, " + std::to_string(c.rules.size()) + " rules");
    core_.changed();
  });
}

// Reads the Contents without querying the store, and throws at the first problem. Applications and
// groups come first because later sections are checked against the sets they fill. What depends on
// the store, a user without a verifier, is left to import_contents.
void StoreTransfer::check_contents(const Contents& c) {
  // An equal or older version passes. A newer one is refused before its contents are looked at,
  // since they may hold what this program does not know.
  if (c.schema_version > kSchemaVersion) {
    throw StoreError(Fault::NewerSchema, "the export was made by a newer program (schema version " +
                                             std::to_string(c.schema_version) +
                                             "; this program knows up to " +
                                             std::to_string(kSchemaVersion) + ")");
  }
  std::set<std::string> apps, groups, users, seen;
  // Two spellings with the same name_key count as one name. Let through, the second would
  // overwrite the first one's id in import_contents' maps.
  auto unique = [](std::set<std::string>& set, const std::string& name, const char* what) {
    if (!set.insert(name_key(name)).second) {
      throw StoreError(Fault::BadInput, std::string(what) + " \"" + name + "\" appears twice");
    }
  };
  for (const auto& a : c.applications) {
    check_name(a.code, "application", kApplicationWidth);
    check_text(a.version_text, "version text", kVersionWidth);
    unique(apps, a.code, "application");
  }
  for (const auto& g : c.groups) {
    check_name(g.code, "group code", kGroupWidth);
    check_text(g.name, "group name", kGroupNameWidth);
    unique(groups, g.code, "group");
  }
  for (const auto& u : c.users) {
    check_name(u.user.name, "user name", kUserWidth);
    unique(users, u.user.name, "user");
    // An empty group means the user is in none. The groups were all collected above, so their
    // order in the export does not matter.
    if (!u.user.group.empty() && groups.count(name_key(u.user.group)) == 0) {
      throw StoreError(Fault::BadInput, "user \"" + u.user.name + "\" is in group \"" +
                                            u.user.group + "\", which the import does not hold");
    }
    // A trial conversion whose result is dropped; import_contents converts again when it stores
    // the user. Failing here comes before any write and lets the message name the user.
    try {
      if (!u.password_hash.empty()) convert_hash(u.password_hash);
    } catch (const StoreError& e) {
      throw StoreError(Fault::BadInput, "user \"" + u.user.name + "\": " + e.what());
    }
    if (u.user.failed_attempts < 0) {
      throw StoreError(Fault::BadInput,
                       "user \"" + u.user.name + "\" has a negative failure count");
    }
    // An empty time is allowed, because the import fills in the current one.
    if (!u.user.created_at.empty() && !is_utc_time(u.user.created_at)) {
      throw StoreError(Fault::BadInput, "user \"" + u.user.name +
                                            "\": its creation time is not a UTC time like "
                                            "2026-12-22T18:40:00.123Z");
    }
  }
  for (const auto& r : c.rules) {
    check_rule_application(r.application);
    check_subject(r.subject);
    check_pattern(r.procedure);
    if (r.application != "*" && apps.count(name_key(r.application)) == 0) {
      throw StoreError(Fault::BadInput, "a rule names application \"" + r.application +
                                            "\", which the import does not hold");
    }
    // For everyone the pool is groups, but the kind is tested first and nothing is looked up in
    // it.
    const auto& pool = r.subject.kind == SubjectKind::User ? users : groups;
    if (r.subject.kind != SubjectKind::Everyone && pool.count(name_key(r.subject.name)) == 0) {
      throw StoreError(Fault::BadInput,
                       "a rule names " + r.subject.text() + ", which the import does not hold");
    }
    // The same parts that identify a rule in delete_rule: application, subject and procedure. The
    // effect is left out, so an Allow and a Deny for the same three are refused as two rules.
    const std::string key =
        name_key(r.application) + '\x1f' + r.subject.text() + '\x1f' + name_key(r.procedure);
    // The subject's text goes into the key as written, so name_key is applied to the whole key for
    // two spellings of one subject to meet.
    if (!seen.insert(name_key(key)).second) {
      throw StoreError(Fault::BadInput, "two rules of " + r.subject.text() + " for " + r.procedure +
                                            " in " + r.application);
    }
  }
  for (const auto& p : c.procedures) {
    check_name(p.procedure, "procedure", kProcedureWidth);
    if (apps.count(name_key(p.application)) == 0) {
      throw StoreError(Fault::BadInput, "control security names application \"" + p.application +
                                            "\", which the import does not hold");
    }
  }
  std::set<std::string> aliased, shown;
  for (const auto& a : c.aliases) {
    check_name(a.procedure, "procedure", kProcedureWidth);
    check_words(a.words, "words", kAliasWidth);
    if (apps.count(name_key(a.application)) == 0) {
      throw StoreError(Fault::BadInput, "the words of " + a.procedure + " name application \"" +
                                            a.application + "\", which the import does not hold");
    }
    // The separator keeps the two names apart: without it, procedure "C" in application "AB" and
    // procedure "BC" in application "A" would both give "ABC".
    if (!aliased.insert(name_key(a.application) + '\x1f' + name_key(a.procedure)).second) {
      throw StoreError(Fault::BadInput,
                       "two sets of words for " + a.procedure + " in " + a.application);
    }
  }
  for (const std::string& code : c.refused_shown) {
    if (apps.count(name_key(code)) == 0) {
      throw StoreError(Fault::BadInput, "refused options are shown in application \"" + code +
                                            "\", which the import does not hold");
    }
    // The last argument is worded to fit unique's message, which puts the code and "appears twice"
    // after it.
    unique(shown, code, "the refused-options setting of application");
  }
  // Requests are not tested for duplicates: the same user may have several for one procedure.
  for (const auto& r : c.requests) {
    check_name(r.procedure, "procedure", kProcedureWidth);
    check_text(r.rule, "deciding rule", kRequestRuleWidth);
    if (!is_utc_time(r.at)) {
      throw StoreError(Fault::BadInput, "an access request of \"" + r.user +
                                            "\": its time is not a UTC time like "
                                            "2026-12-22T18:40:00.123Z");
    }
    // The user and application need no check_name of their own, since they must match names that
    // passed it above.
    if (users.count(name_key(r.user)) == 0 || apps.count(name_key(r.application)) == 0) {
      throw StoreError(Fault::BadInput,
                       "an access request for " + r.procedure +
                           " names a user or application the import does not hold");
    }
  }
  // Checked after users and rules, but needs just the application and group sets; import_contents
  // looks both names up with at().
  for (const auto& cr : c.controls) {
    check_name(cr.procedure, "procedure", kProcedureWidth);
    check_name(cr.control, "control", kControlWidth);
    check_scc_char(cr.noejec, "SCCNOEJEC");
    check_scc_char(cr.ver, "SCCVER");
    if (apps.count(name_key(cr.application)) == 0 || groups.count(name_key(cr.group)) == 0) {
      throw StoreError(Fault::BadInput,
                       "control security for " + cr.control +
                           " names an application or group the import does not hold");
    }
  }
}

}  // namespace sec::core
