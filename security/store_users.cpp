/*
 * Keeps a security store's users, groups and applications in its SQL tables. A change first checks
 * its texts and, where a password is given, turns it into a verifier; only then does it enter
 * core_.write, where it finds rows by their folded key, alters them, adds an audit entry and calls
 * core_.changed(). Reads run inside core_.at_once and hand back plain values. A refusal is a
 * StoreError thrown from wherever it is found, so a change refused inside a write depends on that
 * write being undone. The methods share no state but the StoreCore they are given.
 */
#include "security/store_users.h"

#include "security/audit.h"
#include "security/codecs.h"
#include "security/names.h"
#include "security/password.h"

namespace sec::core {

using sql::Params;
using sql::Row;
using sql::Rows;

// count(*) answers with one row even for a table without users, so the zero is the usual sign of a
// new store; a result with no rows counts as empty too.
bool UserDirectory::empty() {
  return core_.at_once([&] {
    const Rows rows = core_.db().query("SELECT count(*) FROM users");
    return rows.empty() || rows[0].integer(0) == 0;
  });
}

// Sets up a store that has no users yet: application, group, administrator and an allow-everything
// rule go in within one write, so a fault in any of them must leave the store as unstarted as
// before. A second call ends in Conflict.
void UserDirectory::initialize(const FirstAdministrator& first, const Actor& actor) {
  check_name(first.name, "user name", kUserWidth);
  check_name(first.group, "group code", kGroupWidth);
  check_name(first.application, "application", kApplicationWidth);
  check_text(first.version_text, "version text", kVersionWidth);
  // The verifier is made before the write because its cost is deliberately high; inside, other
  // users of the store would wait for it. The same order is kept wherever this class takes a
  // password.
  const std::string hash = make_verifier(first.password, core_.options().password_cost);
  core_.write([&] {
    sql::Connection& db = core_.db();
    // Counted inside the write that inserts, so the answer still holds when the first user is
    // added.
    if (db.query("SELECT count(*) FROM users")[0].integer(0) > 0) {
      throw StoreError(Fault::Conflict,
                       "security store " + core_.display() + " already has users; it is set up");
    }
    // An application already there under the same key is kept as it stands, its version text
    // included; the one given in `first` is then not used.
    if (!core_.find_id("applications", "code_key", first.application)) {
      db.query("INSERT INTO applications (code, code_key, version_text) VALUES (?, ?, ?)",
               {printable(first.application), name_key(first.application),
                printable(first.version_text)});
    }
    // Must come before insert_user, which looks the group up by its code and throws if it is not
    // there. An existing group keeps its name.
    if (!core_.find_id("user_groups", "code_key", first.group)) {
      db.query("INSERT INTO user_groups (code, code_key, name) VALUES (?, ?, ?)",
               {printable(first.group), name_key(first.group), std::string("Administradores")});
    }
    // The three flags are hide_tree, floating and administrator. must_change_password stays at its
    // default of false, as this password was just chosen.
    const int64_t user_id = insert_user(first.name, first.group, hash, false, false, true);
    const Rights rights = Rights::all();
    // A NULL application_id makes the rule hold for every application, and '*' for every
    // procedure. The subject is the user, so group_id stays NULL and moving the administrator to
    // another group does not take the rule away.
    db.query(
        "INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, "
        "proc_key, effect, r_add, r_modify, r_delete, r_view_only) "
        "VALUES (NULL, ?, ?, NULL, '*', '*', ?, ?, ?, ?, ?)",
        {std::string(codec::text(SubjectKind::User)), user_id,
         std::string(codec::text(Effect::Allow)), flag(rights.add), flag(rights.modify),
         flag(rights.remove), flag(rights.view_only)});
    core_.audit(actor, audit::kStoreCreated, first.name, first.application, "",
                "first administrator, allowed every procedure of every application");
    core_.changed();
  });
}

// Expects checked names, a finished verifier rather than a password, and a caller that has already
// made sure the name is free. Returns the new row's id, which initialize needs for its rule.
int64_t UserDirectory::insert_user(const std::string& name, const std::string& group,
                                   const std::string& hash, bool hide_tree, bool floating,
                                   bool administrator, bool must_change_password) {
  // The values stand in the order of the INSERT's columns below; a new column has to be added at
  // the same place in both. The third, group_id, begins as NULL and is filled in through p[2] only
  // when a group is named, so an empty group means none.
  Params p{printable(name),           name_key(name), nullptr,   hash,
           flag(hide_tree),           flag(floating), utc_now(), flag(administrator),
           flag(must_change_password)};
  if (!group.empty()) p[2] = core_.require_id("user_groups", "code_key", group, "group");
  // A name guessed before it was a user's starts afresh as one.
  core_.db().query("DELETE FROM unknown_names WHERE name_key = ?", {name_key(name)});
  // An INSERT of one row with RETURNING gives back that row, so element 0 exists whenever the
  // query has not thrown.
  return core_.db()
      .query(
          "INSERT INTO users (name, name_key, group_id, password_hash, hide_tree, floating, "
          "created_at, administrator, must_change_password) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "RETURNING id",
          p)[0]
      .integer(0);
}

// Adds an ordinary user: the administrator flag is passed as false, and set_administrator has to
// be called afterwards to raise it.
void UserDirectory::add_user(const NewUser& user, const Actor& actor) {
  check_name(user.name, "user name", kUserWidth);
  if (!user.group.empty()) check_name(user.group, "group code", kGroupWidth);
  const std::string hash = make_verifier(user.password, core_.options().password_cost);
  core_.write([&] {
    // Compares keys, not spellings, so a name that folds to an existing user's key is refused as
    // well. The test sits in the same write as the insert, so no other write can take the name
    // between them.
    if (core_.find_id("users", "name_key", user.name)) {
      throw StoreError(Fault::Conflict, "user \"" + user.name + "\" exists already");
    }
    insert_user(user.name, user.group, hash, user.hide_tree, user.floating, false,
                user.must_change_password);
    core_.audit(actor, audit::kUserAdded, user.name, "", "",
                "group " + (user.group.empty() ? std::string("none") : user.group) +
                    (user.must_change_password ? "; must choose a new password" : ""));
    core_.changed();
  });
}

// An administrator's reset: the old password is neither asked for nor compared. It leaves the
// locked and disabled marks and the count of failed attempts alone, so a locked user also needs
// unlock_user.
void UserDirectory::set_password(std::string_view user, std::string_view password, bool must_change,
                                 const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  const std::string hash = make_verifier(password, core_.options().password_cost);
  core_.write([&] {
    const int64_t id = core_.require_id("users", "name_key", user, "user");
    core_.db().query("UPDATE users SET password_hash = ?, must_change_password = ? WHERE id = ?",
                     {hash, flag(must_change), id});
    core_.audit(actor, audit::kPasswordSet, std::string(user), "", "",
                must_change ? "must choose a new password at the next sign-in" : "");
    core_.changed();
  });
}

// Works in three steps so that the slow password check holds no lock: read the current verifier,
// compare outside, then write on condition that the verifier is still the same one.
void UserDirectory::change_password(std::string_view user, std::string_view password,
                                    const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  const std::string hash = make_verifier(password, core_.options().password_cost);
  // The verifier is returned as a string of its own because it is used twice after the read has
  // ended: for the comparison and in the UPDATE's condition.
  const std::string before = core_.read([&] {
    const sql::Rows rows =
        core_.db().query("SELECT password_hash FROM users WHERE name_key = ?", {name_key(user)});
    if (rows.empty()) throw StoreError(Fault::NotFound, "no user \"" + printable(user) + "\"");
    return rows[0].text(0);
  });
  // Away from the store's lock, as a sign-in checks: the one given must be new.
  if (verify_password(password, before)) {
    throw StoreError(Fault::BadInput, "the new password must differ from the one it replaces");
  }
  core_.write([&] {
    // Only over the password that was compared: one set meanwhile by an administrator
    // is not replaced unseen.
    const sql::Rows changed = core_.db().query(
        "UPDATE users SET password_hash = ?, must_change_password = 0 "
        "WHERE name_key = ? AND password_hash = ? RETURNING id",
        {hash, name_key(user), before});
    // No returned row means the condition failed. Say the read gave H1 and an administrator then
    // stored H2: WHERE password_hash = H1 matches nothing, Conflict is thrown and H2 stands.
    if (changed.empty()) {
      throw StoreError(Fault::Conflict, "the password of \"" + printable(user) +
                                            "\" was changed meanwhile; sign in again");
    }
    core_.audit(actor, audit::kPasswordChanged, std::string(user), "", "", "by the user");
    core_.changed();
  });
}

// Touches only the disabled mark. Enabling a user who was also locked leaves the lock and the
// failed attempts in place.
void UserDirectory::set_disabled(std::string_view user, bool disabled, const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("users", "name_key", user, "user");
    core_.db().query("UPDATE users SET disabled = ? WHERE id = ?", {flag(disabled), id});
    core_.audit(actor, disabled ? audit::kUserDisabled : audit::kUserEnabled, std::string(user), "",
                "", "");
    core_.changed();
  });
}

void UserDirectory::unlock_user(std::string_view user, const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("users", "name_key", user, "user");
    // The count goes back to 0 together with the mark; left as it was, the user would come back
    // with the old failures still counted.
    core_.db().query("UPDATE users SET locked = 0, failed_attempts = 0 WHERE id = ?", {id});
    core_.audit(actor, audit::kUserUnlocked, std::string(user), "", "", "");
    core_.changed();
  });
}

// Brings an administrator back in by clearing lock, disabled mark and failed attempts at once; the
// password stays as it is. Other users are refused, since unlock_user and set_disabled serve for
// them.
void UserDirectory::recover(std::string_view user, const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  core_.write([&] {
    // The columns are read by position below: 0 id, 1 administrator, 2 locked, 3 disabled.
    const Rows rows =
        core_.db().query("SELECT id, administrator, locked, disabled FROM users WHERE name_key = ?",
                         {name_key(user)});
    if (rows.empty()) {
      throw StoreError(Fault::NotFound, "no user \"" + printable(user) + "\"");
    }
    if (!rows[0].flag(1)) {
      throw StoreError(Fault::BadInput, "\"" + printable(user) +
                                            "\" is not an administrator; recover lets only an "
                                            "administrator back in");
    }
    core_.db().query("UPDATE users SET locked = 0, disabled = 0, failed_attempts = 0 WHERE id = ?",
                     {rows[0].integer(0)});
    // `rows` was read before the UPDATE, so it still tells the former state: locked 1 and disabled
    // 0 give "by the store's owner; was locked, enabled".
    core_.audit(actor, audit::kUserRecovered, std::string(user), "", "",
                std::string("by the store's owner; was ") +
                    (rows[0].flag(2) ? "locked" : "not locked") +
                    (rows[0].flag(3) ? ", disabled" : ", enabled"));
    core_.changed();
  });
}

// An empty group takes the user out of any group; a group that does not exist throws before the
// user is altered.
void UserDirectory::set_user_group(std::string_view user, std::string_view group,
                                   const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  if (!group.empty()) check_name(group, "group code", kGroupWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("users", "name_key", user, "user");
    // Filled in the order of the placeholders: the group's id or NULL first, then the user's id.
    Params p;
    if (group.empty()) {
      p.emplace_back(nullptr);
    } else {
      p.emplace_back(core_.require_id("user_groups", "code_key", group, "group"));
    }
    p.emplace_back(id);
    core_.db().query("UPDATE users SET group_id = ? WHERE id = ?", p);
    core_.audit(actor, audit::kUserChanged, std::string(user), "", "",
                "group " + (group.empty() ? std::string("none") : std::string(group)));
    core_.changed();
  });
}

// Writes both preferences together, so a caller changing one must pass the other's present value.
void UserDirectory::set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                                         const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("users", "name_key", user, "user");
    core_.db().query("UPDATE users SET hide_tree = ?, floating = ? WHERE id = ?",
                     {flag(hide_tree), flag(floating), id});
    core_.audit(actor, audit::kUserChanged, std::string(user), "", "",
                std::string("hide tree ") + (hide_tree ? "yes" : "no") + ", floating " +
                    (floating ? "yes" : "no"));
    core_.changed();
  });
}

void UserDirectory::set_administrator(std::string_view user, bool administrator,
                                      const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("users", "name_key", user, "user");
    core_.db().query("UPDATE users SET administrator = ? WHERE id = ?", {flag(administrator), id});
    // Counted after the UPDATE, so it shows what the change leaves. With two enabled
    // administrators, demoting the first leaves 1 and passes; demoting the second leaves 0 and
    // throws, and the write must then undo the UPDATE. Disabled administrators do not count, and
    // granting the mark is never refused here.
    const sql::Rows left =
        core_.db().query("SELECT count(*) FROM users WHERE administrator = 1 AND disabled = 0");
    if (!administrator && (left.empty() || left[0].integer(0) == 0)) {
      throw StoreError(Fault::Conflict,
                       "\"" + printable(user) + "\" is the store's last enabled administrator");
    }
    core_.audit(actor, audit::kUserChanged, std::string(user), "", "",
                administrator ? "made an administrator" : "no longer an administrator");
    core_.changed();
  });
}

std::vector<User> UserDirectory::list_users() {
  return core_.at_once([&] {
    std::vector<User> users;
    // kUserColumns is the front of the query, with the users table known as u; it must end so that
    // a clause can follow directly, and its column order must match what read_user takes.
    for (const Row& row : core_.db().query(std::string(kUserColumns) + "ORDER BY u.name_key")) {
      users.push_back(read_user(row));
    }
    return users;
  });
}

// Unlike the changes, does not throw for an unknown user but returns nullopt, and looks the name
// up without checking its form first.
std::optional<User> UserDirectory::find_user(std::string_view user) {
  return core_.at_once([&]() -> std::optional<User> {
    const Rows rows =
        core_.db().query(std::string(kUserColumns) + "WHERE u.name_key = ?", {name_key(user)});
    if (rows.empty()) return std::nullopt;
    return read_user(rows[0]);
  });
}

// Groups have no field of their own in the audit entry, so code and name are put together in its
// detail.
void UserDirectory::add_group(const Group& group, const Actor& actor) {
  check_name(group.code, "group code", kGroupWidth);
  check_text(group.name, "group name", kGroupNameWidth);
  core_.write([&] {
    if (core_.find_id("user_groups", "code_key", group.code)) {
      throw StoreError(Fault::Conflict, "group \"" + group.code + "\" exists already");
    }
    core_.db().query("INSERT INTO user_groups (code, code_key, name) VALUES (?, ?, ?)",
                     {printable(group.code), name_key(group.code), printable(group.name)});
    core_.audit(actor, audit::kGroupAdded, "", "", "", group.code + " " + group.name);
    core_.changed();
  });
}

// Only the name changes. The code is what the other methods find the group by, and users refer to
// its id, so memberships are untouched.
void UserDirectory::rename_group(std::string_view code, std::string_view name, const Actor& actor) {
  check_name(code, "group code", kGroupWidth);
  check_text(name, "group name", kGroupNameWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("user_groups", "code_key", code, "group");
    core_.db().query("UPDATE user_groups SET name = ? WHERE id = ?", {printable(name), id});
    core_.audit(actor, audit::kGroupChanged, "", "", "",
                std::string(code) + " " + std::string(name));
    core_.changed();
  });
}

void UserDirectory::remove_group(std::string_view code, const Actor& actor) {
  check_name(code, "group code", kGroupWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("user_groups", "code_key", code, "group");
    // Members are counted in the same write as the DELETE, so nobody can join in between. With
    // three members the refusal reads "still has 3 user(s)".
    const Rows users = core_.db().query("SELECT count(*) FROM users WHERE group_id = ?", {id});
    if (!users.empty() && users[0].integer(0) > 0) {
      throw StoreError(Fault::Conflict, "group \"" + std::string(code) + "\" still has " +
                                            users[0].text(0) + " user(s)");
    }
    core_.db().query("DELETE FROM user_groups WHERE id = ?", {id});
    core_.audit(actor, audit::kGroupRemoved, "", "", "", std::string(code));
    core_.changed();
  });
}

// Takes no lock itself, so that code already inside a read or write of the store can call it;
// list_groups is the way in for everyone else.
std::vector<Group> read_groups(StoreCore& core) {
  std::vector<Group> groups;
  for (const Row& row : core.db().query("SELECT code, name FROM user_groups ORDER BY code_key")) {
    groups.push_back({row.text(0), row.text(1)});
  }
  return groups;
}

std::vector<Group> UserDirectory::list_groups() {
  return core_.at_once([&] { return read_groups(core_); });
}

void UserDirectory::add_application(const Application& application, const Actor& actor) {
  check_name(application.code, "application", kApplicationWidth);
  check_text(application.version_text, "version text", kVersionWidth);
  // Refused because a stored application of that code could not be told from the wildcard.
  if (application.code == "*") {
    throw StoreError(Fault::BadInput, "\"*\" stands for every application; it cannot be one");
  }
  core_.write([&] {
    if (core_.find_id("applications", "code_key", application.code)) {
      throw StoreError(Fault::Conflict, "application \"" + application.code + "\" exists already");
    }
    core_.db().query("INSERT INTO applications (code, code_key, version_text) VALUES (?, ?, ?)",
                     {printable(application.code), name_key(application.code),
                      printable(application.version_text)});
    core_.audit(actor, audit::kApplicationAdded, "", application.code, "",
                application.version_text);
    core_.changed();
  });
}

// Replaces the text only; an unknown code throws rather than adding an application.
void UserDirectory::set_version_text(std::string_view code, std::string_view text,
                                     const Actor& actor) {
  check_name(code, "application", kApplicationWidth);
  check_text(text, "version text", kVersionWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("applications", "code_key", code, "application");
    core_.db().query("UPDATE applications SET version_text = ? WHERE id = ?",
                     {printable(text), id});
    core_.audit(actor, audit::kApplicationChanged, "", std::string(code), "",
                "version text " + std::string(text));
    core_.changed();
  });
}

// Unlike remove_group, does not count what still refers to the row first; what becomes of rows
// holding this id is left to the tables' own constraints.
void UserDirectory::remove_application(std::string_view code, const Actor& actor) {
  check_name(code, "application", kApplicationWidth);
  core_.write([&] {
    const int64_t id = core_.require_id("applications", "code_key", code, "application");
    core_.db().query("DELETE FROM applications WHERE id = ?", {id});
    core_.audit(actor, audit::kApplicationRemoved, "", std::string(code), "", "");
    core_.changed();
  });
}

// Like read_groups, relies on the caller's lock and sorts by the folded key rather than by the
// code as spelled.
std::vector<Application> read_applications(StoreCore& core) {
  std::vector<Application> apps;
  for (const Row& row :
       core.db().query("SELECT code, version_text FROM applications ORDER BY code_key")) {
    apps.push_back({row.text(0), row.text(1)});
  }
  return apps;
}

std::vector<Application> UserDirectory::list_applications() {
  // at_once provides the lock that read_applications expects to be held.
  return core_.at_once([&] { return read_applications(core_); });
}

}  // namespace sec::core
