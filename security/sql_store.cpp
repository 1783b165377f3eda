// The store over a SQL connection. Every public operation takes the store's lock
// (one connection, used in turns), checks its input whole, then does its work in one
// transaction that also writes its audit entry and, for a change of the
// configuration, moves the change count. Hashing a password is slow, so it happens
// before the transaction, never while a writer holds the store.
#include "security/sql_store.h"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <set>

#include "security/audit.h"
#include "security/names.h"
#include "security/schema.h"
#include "security/utc_time.h"
#include "security/utf8.h"

namespace sec {

namespace {

using sql::Params;
using sql::Row;
using sql::Rows;
using sql::Transaction;

const char* kind_text(SubjectKind kind) {
  switch (kind) {
    case SubjectKind::User:
      return "user";
    case SubjectKind::Group:
      return "group";
    case SubjectKind::Everyone:
      return "everyone";
  }
  return "everyone";
}

// A stored value this program does not know (written by another program, or past the
// table's checks) refuses: read as the nearest known one it could allow, or apply to
// everyone.
[[noreturn]] void unknown_stored(const char* what, const std::string& text) {
  throw StoreError(Fault::Corrupt, std::string("damaged: a rule's ") + what + " is \"" +
                                       escape_non_utf8(utf8_prefix(text, 40)) +
                                       "\", which this program does not know");
}

SubjectKind kind_of(const std::string& text) {
  if (text == "user") return SubjectKind::User;
  if (text == "group") return SubjectKind::Group;
  if (text == "everyone") return SubjectKind::Everyone;
  unknown_stored("subject kind", text);
}

Effect effect_of(const std::string& text) {
  if (text == "allow") return Effect::Allow;
  if (text == "deny") return Effect::Deny;
  unknown_stored("effect", text);
}

int64_t flag(bool b) { return b ? 1 : 0; }

// The columns every rule query returns, in the order read_rule() reads them.
constexpr const char* kRuleColumns =
    "SELECT r.subject_kind, COALESCE(u.name, g.code, ''), COALESCE(a.code, '*'), r.proc_name, "
    "r.effect, r.r_add, r.r_modify, r.r_delete, r.r_view_only FROM rules r "
    "LEFT JOIN applications a ON a.id = r.application_id "
    "LEFT JOIN users u ON u.id = r.user_id LEFT JOIN user_groups g ON g.id = r.group_id ";

Rule read_rule(const Row& row) {
  Rule rule;
  rule.subject.kind = kind_of(row.text(0));
  rule.subject.name = row.text(1);
  rule.application = row.text(2);
  rule.procedure = row.text(3);
  rule.effect = effect_of(row.text(4));
  rule.rights = {row.flag(5), row.flag(6), row.flag(7), row.flag(8)};
  return rule;
}

constexpr const char* kUserColumns =
    "SELECT u.name, COALESCE(g.code, ''), u.disabled, u.locked, u.failed_attempts, u.hide_tree, "
    "u.floating, u.created_at, u.password_hash, u.id FROM users u "
    "LEFT JOIN user_groups g ON g.id = u.group_id ";

User read_user(const Row& row) {
  User u;
  u.name = row.text(0);
  u.group = row.text(1);
  u.disabled = row.flag(2);
  u.locked = row.flag(3);
  u.failed_attempts = static_cast<int>(row.integer(4));
  u.hide_tree = row.flag(5);
  u.floating = row.flag(6);
  u.created_at = row.text(7);
  return u;
}

constexpr const char* kAuditColumns =
    "SELECT id, at, actor, origin, action, user_name, application, proc_name, detail FROM audit ";

AuditEntry read_audit(const Row& row) {
  return {row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4),
          row.text(5),    row.text(6), row.text(7), row.text(8)};
}

// Audit fields come from callers (a name typed at a sign-in, a procedure asked
// about): control characters become "?", bytes that are not UTF-8 are escaped and the
// length is bounded, so the trail stays one readable line per entry.
std::string printable(std::string_view text, std::size_t width = 255) {
  std::string out = escape_non_utf8(utf8_prefix(text, width));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void check_time(const std::string& text, std::string_view what) {
  if (text.size() > 40 || text.find_first_not_of("0123456789-T:.Z ") != std::string::npos) {
    throw StoreError(Fault::BadInput,
                     std::string(what) + " is a UTC time like 2026-12-22T18:40:00Z");
  }
}

void check_pattern(const std::string& pattern) {
  check_name(pattern, "procedure", kProcedureWidth);
  const auto star = pattern.find('*');
  if (star != std::string::npos && star != name_key(pattern).size() - 1) {
    throw StoreError(Fault::BadInput,
                     "a procedure pattern may hold one \"*\", at its end (\"PELUN:*\", \"*\")");
  }
}

void check_rule_application(const std::string& application) {
  if (application != "*") check_name(application, "application", kApplicationWidth);
}

void check_scc_char(char c, std::string_view what) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    throw StoreError(Fault::BadInput, std::string(what) + " must be one printable character");
  }
}

void check_subject(const Subject& s) {
  if (s.kind == SubjectKind::User) check_name(s.name, "user name", kUserWidth);
  if (s.kind == SubjectKind::Group) check_name(s.name, "group code", kGroupWidth);
}

std::string rule_text(const Rule& r) {
  std::string t = (r.effect == Effect::Allow ? "allow " : "deny ") + r.procedure + " for " +
                  r.subject.text() + " in " + r.application;
  if (r.effect == Effect::Allow) t += " rights " + r.rights.digits();
  return t;
}

class SqlStore final : public Store {
 public:
  SqlStore(StoreAddress address, const OpenOptions& options)
      : Store(std::move(address)), options_(options) {
    const std::string display = address_.display();
    if (address_.backend == Backend::SQLite) {
      auto c = std::make_unique<sql::SQLiteConnection>(address_.target, display, options.create,
                                                       options.busy_timeout_ms);
      sqlite_ = c.get();
      conn_ = std::move(c);
    } else {
      auto c =
          std::make_unique<sql::PgConnection>(address_.target, display, options.busy_timeout_ms);
      pg_ = c.get();
      conn_ = std::move(c);
    }
    schema::migrate(*conn_, address_.backend, options.create, display);
    if (sqlite_ != nullptr) sqlite_->use_wal();
    std::lock_guard lock(mutex_);
    read_change_count();
  }

  // ---- first run ----

  bool empty() override {
    std::lock_guard lock(mutex_);
    const Rows rows = conn_->query("SELECT count(*) FROM users");
    return rows.empty() || rows[0].integer(0) == 0;
  }

  void initialize(const FirstAdministrator& first, const Actor& actor) override {
    check_name(first.name, "user name", kUserWidth);
    check_name(first.group, "group code", kGroupWidth);
    check_name(first.application, "application", kApplicationWidth);
    check_text(first.version_text, "version text", kVersionWidth);
    const std::string hash = hash_password(first.password, options_.password_cost);
    write([&] {
      if (conn_->query("SELECT count(*) FROM users")[0].integer(0) > 0) {
        throw StoreError(Fault::Conflict, "security store " + address_.display() +
                                              " already has users; it is set up");
      }
      if (!find_id("applications", "code_key", first.application)) {
        conn_->query("INSERT INTO applications (code, code_key, version_text) VALUES (?, ?, ?)",
                     {printable(first.application), name_key(first.application),
                      printable(first.version_text)});
      }
      if (!find_id("user_groups", "code_key", first.group)) {
        conn_->query(
            "INSERT INTO user_groups (code, code_key, name) VALUES (?, ?, ?)",
            {printable(first.group), name_key(first.group), std::string("Administradores")});
      }
      const int64_t user_id = insert_user(first.name, first.group, hash, false, false);
      const Rights rights = Rights::all();
      conn_->query(
          "INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, "
          "proc_key, "
          "effect, r_add, r_modify, r_delete, r_view_only) "
          "VALUES (NULL, 'user', ?, NULL, '*', '*', 'allow', ?, ?, ?, ?)",
          {user_id, flag(rights.add), flag(rights.modify), flag(rights.remove),
           flag(rights.view_only)});
      audit_entry(actor, audit::kStoreCreated, first.name, first.application, "",
                  "first administrator, allowed every procedure of every application");
      bump();
    });
  }

  // ---- signing in ----

  SignInResult sign_in(std::string_view user, std::string_view password,
                       std::string_view application, const Actor& origin) override {
    const std::string name = printable(user, kUserWidth + 10);
    SignInResult result;
    // 1. What the store says about the name and the application (no lock held after).
    std::optional<Row> found;
    std::string app_code;
    {
      std::lock_guard lock(mutex_);
      Transaction read(*conn_, Transaction::Read);
      app_code = resolve_application(application);
      // A name that is not UTF-8 is nobody's (every stored name is): it fails as an
      // unknown name does, audited with its bytes escaped, and is never sent to the store.
      if (is_utf8(user)) {
        const Rows rows =
            conn_->query(std::string(kUserColumns) + "WHERE u.name_key = ?", {name_key(user)});
        if (!rows.empty()) found = rows[0];
      }
      read.commit();
    }
    if (app_code.empty()) {
      result.outcome = SignInOutcome::UnknownApplication;
      write([&] {
        audit_entry(origin, audit::kSignInFailed, name, printable(application, 20), "",
                    "unknown application");
      });
      return result;
    }
    // 2. The password, away from the store: an unknown name costs the same as a known one.
    const bool exists = found.has_value();
    const User record = exists ? read_user(*found) : User{};
    if (exists && record.locked) {
      result.outcome = SignInOutcome::Locked;
      result.failed_attempts = record.failed_attempts;
      write([&] {
        audit_entry(origin, audit::kSignInRefused, record.name, app_code, "", "user is locked");
      });
      return result;
    }
    const std::string hash = exists ? found->text(8) : dummy_hash();
    const bool good = verify_password(password, hash) && exists;
    std::string new_hash;
    if (good && !record.disabled && needs_rehash(hash, options_.password_cost)) {
      new_hash = hash_password(password, options_.password_cost);
    }
    // 3. The outcome, written in one transaction, with the decisions read inside it.
    write([&] {
      if (!exists) {
        audit_entry(origin, audit::kSignInFailed, name, app_code, "", "");
        return;
      }
      const int64_t id = found->integer(9);
      if (record.disabled) {
        audit_entry(origin, audit::kSignInRefused, record.name, app_code, "", "user is disabled");
        return;
      }
      if (!good) {
        const Rows rows = conn_->query(
            "UPDATE users SET failed_attempts = failed_attempts + 1 WHERE id = ? "
            "RETURNING failed_attempts, locked",
            {id});
        const int failures = rows.empty() ? 0 : static_cast<int>(rows[0].integer(0));
        result.failed_attempts = failures;
        audit_entry(origin, audit::kSignInFailed, record.name, app_code, "",
                    "failure " + std::to_string(failures) + " in a row");
        if (failures >= kLockoutThreshold && !(rows.empty() || rows[0].flag(1))) {
          conn_->query("UPDATE users SET locked = 1 WHERE id = ?", {id});
          audit_entry(origin, audit::kUserLocked, record.name, app_code, "",
                      "after " + std::to_string(failures) + " failed sign-ins");
          result.outcome = SignInOutcome::Locked;
        }
        return;
      }
      // Locked meanwhile by another desktop's failures? Then the lock stands.
      const Rows now = conn_->query("SELECT locked FROM users WHERE id = ?", {id});
      if (!now.empty() && now[0].flag(0)) {
        result.outcome = SignInOutcome::Locked;
        audit_entry(origin, audit::kSignInRefused, record.name, app_code, "", "user is locked");
        return;
      }
      conn_->query("UPDATE users SET failed_attempts = 0 WHERE id = ?", {id});
      if (!new_hash.empty()) {
        conn_->query("UPDATE users SET password_hash = ? WHERE id = ?", {new_hash, id});
      }
      audit_entry(origin, audit::kSignIn, record.name, app_code, "", "");
      result.decisions = load_locked(record.name, app_code);
      result.outcome = SignInOutcome::SignedIn;
    });
    return result;
  }

  std::shared_ptr<const Decisions> load_decisions(std::string_view user,
                                                  std::string_view application) override {
    std::lock_guard lock(mutex_);
    Transaction read(*conn_, Transaction::Read);
    auto decisions = load_locked(user, application);
    read.commit();
    return decisions;
  }

  uint64_t change_count() override {
    std::lock_guard lock(mutex_);
    return read_change_count();
  }

  bool maybe_changed(uint64_t version) override {
    std::lock_guard lock(mutex_);
    if (sqlite_ != nullptr) {
      if (sqlite_->data_version() != known_data_version_) return true;
    } else if (pg_->take_notification()) {
      return true;
    }
    return known_changes_ != version;
  }

  void append_audit(const std::vector<AuditEntry>& entries) override {
    for (const auto& e : entries) {
      if (!e.at.empty()) check_time(e.at, "an audit entry's time");
    }
    write([&] {
      for (const auto& e : entries) {
        insert_audit(e.at.empty() ? utc_now() : e.at, printable(e.actor), printable(e.origin),
                     printable(e.action, 40), printable(e.user), printable(e.application),
                     printable(e.procedure), printable(e.detail, 1000));
      }
    });
  }

  // ---- users ----

  void add_user(const NewUser& user, const Actor& actor) override {
    check_name(user.name, "user name", kUserWidth);
    if (!user.group.empty()) check_name(user.group, "group code", kGroupWidth);
    const std::string hash = hash_password(user.password, options_.password_cost);
    write([&] {
      if (find_id("users", "name_key", user.name)) {
        throw StoreError(Fault::Conflict, "user \"" + user.name + "\" exists already");
      }
      insert_user(user.name, user.group, hash, user.hide_tree, user.floating);
      audit_entry(actor, audit::kUserAdded, user.name, "", "",
                  "group " + (user.group.empty() ? std::string("none") : user.group));
      bump();
    });
  }

  void set_password(std::string_view user, std::string_view password, const Actor& actor) override {
    check_name(user, "user name", kUserWidth);
    const std::string hash = hash_password(password, options_.password_cost);
    write([&] {
      const int64_t id = require_id("users", "name_key", user, "user");
      conn_->query("UPDATE users SET password_hash = ? WHERE id = ?", {hash, id});
      audit_entry(actor, audit::kPasswordSet, std::string(user), "", "", "");
      bump();
    });
  }

  void set_disabled(std::string_view user, bool disabled, const Actor& actor) override {
    check_name(user, "user name", kUserWidth);
    write([&] {
      const int64_t id = require_id("users", "name_key", user, "user");
      conn_->query("UPDATE users SET disabled = ? WHERE id = ?", {flag(disabled), id});
      audit_entry(actor, disabled ? audit::kUserDisabled : audit::kUserEnabled, std::string(user),
                  "", "", "");
      bump();
    });
  }

  void unlock_user(std::string_view user, const Actor& actor) override {
    check_name(user, "user name", kUserWidth);
    write([&] {
      const int64_t id = require_id("users", "name_key", user, "user");
      conn_->query("UPDATE users SET locked = 0, failed_attempts = 0 WHERE id = ?", {id});
      audit_entry(actor, audit::kUserUnlocked, std::string(user), "", "", "");
      bump();
    });
  }

  void set_user_group(std::string_view user, std::string_view group, const Actor& actor) override {
    check_name(user, "user name", kUserWidth);
    if (!group.empty()) check_name(group, "group code", kGroupWidth);
    write([&] {
      const int64_t id = require_id("users", "name_key", user, "user");
      Params p;
      if (group.empty()) {
        p.emplace_back(nullptr);
      } else {
        p.emplace_back(require_id("user_groups", "code_key", group, "group"));
      }
      p.emplace_back(id);
      conn_->query("UPDATE users SET group_id = ? WHERE id = ?", p);
      audit_entry(actor, audit::kUserChanged, std::string(user), "", "",
                  "group " + (group.empty() ? std::string("none") : std::string(group)));
      bump();
    });
  }

  void set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                            const Actor& actor) override {
    check_name(user, "user name", kUserWidth);
    write([&] {
      const int64_t id = require_id("users", "name_key", user, "user");
      conn_->query("UPDATE users SET hide_tree = ?, floating = ? WHERE id = ?",
                   {flag(hide_tree), flag(floating), id});
      audit_entry(actor, audit::kUserChanged, std::string(user), "", "",
                  std::string("hide tree ") + (hide_tree ? "yes" : "no") + ", floating " +
                      (floating ? "yes" : "no"));
      bump();
    });
  }

  std::vector<User> list_users() override {
    std::lock_guard lock(mutex_);
    std::vector<User> users;
    for (const Row& row : conn_->query(std::string(kUserColumns) + "ORDER BY u.name_key")) {
      users.push_back(read_user(row));
    }
    return users;
  }

  std::optional<User> find_user(std::string_view user) override {
    std::lock_guard lock(mutex_);
    const Rows rows =
        conn_->query(std::string(kUserColumns) + "WHERE u.name_key = ?", {name_key(user)});
    if (rows.empty()) return std::nullopt;
    return read_user(rows[0]);
  }

  // ---- groups and applications ----

  void add_group(const Group& group, const Actor& actor) override {
    check_name(group.code, "group code", kGroupWidth);
    check_text(group.name, "group name", kGroupNameWidth);
    write([&] {
      if (find_id("user_groups", "code_key", group.code)) {
        throw StoreError(Fault::Conflict, "group \"" + group.code + "\" exists already");
      }
      conn_->query("INSERT INTO user_groups (code, code_key, name) VALUES (?, ?, ?)",
                   {printable(group.code), name_key(group.code), printable(group.name)});
      audit_entry(actor, audit::kGroupAdded, "", "", "", group.code + " " + group.name);
      bump();
    });
  }

  void rename_group(std::string_view code, std::string_view name, const Actor& actor) override {
    check_name(code, "group code", kGroupWidth);
    check_text(name, "group name", kGroupNameWidth);
    write([&] {
      const int64_t id = require_id("user_groups", "code_key", code, "group");
      conn_->query("UPDATE user_groups SET name = ? WHERE id = ?", {printable(name), id});
      audit_entry(actor, audit::kGroupChanged, "", "", "",
                  std::string(code) + " " + std::string(name));
      bump();
    });
  }

  void remove_group(std::string_view code, const Actor& actor) override {
    check_name(code, "group code", kGroupWidth);
    write([&] {
      const int64_t id = require_id("user_groups", "code_key", code, "group");
      const Rows users = conn_->query("SELECT count(*) FROM users WHERE group_id = ?", {id});
      if (!users.empty() && users[0].integer(0) > 0) {
        throw StoreError(Fault::Conflict, "group \"" + std::string(code) + "\" still has " +
                                              users[0].text(0) + " user(s)");
      }
      conn_->query("DELETE FROM user_groups WHERE id = ?", {id});
      audit_entry(actor, audit::kGroupRemoved, "", "", "", std::string(code));
      bump();
    });
  }

  std::vector<Group> list_groups() override {
    std::lock_guard lock(mutex_);
    std::vector<Group> groups;
    for (const Row& row : conn_->query("SELECT code, name FROM user_groups ORDER BY code_key")) {
      groups.push_back({row.text(0), row.text(1)});
    }
    return groups;
  }

  void add_application(const Application& application, const Actor& actor) override {
    check_name(application.code, "application", kApplicationWidth);
    check_text(application.version_text, "version text", kVersionWidth);
    if (application.code == "*") {
      throw StoreError(Fault::BadInput, "\"*\" stands for every application; it cannot be one");
    }
    write([&] {
      if (find_id("applications", "code_key", application.code)) {
        throw StoreError(Fault::Conflict,
                         "application \"" + application.code + "\" exists already");
      }
      conn_->query("INSERT INTO applications (code, code_key, version_text) VALUES (?, ?, ?)",
                   {printable(application.code), name_key(application.code),
                    printable(application.version_text)});
      audit_entry(actor, audit::kApplicationAdded, "", application.code, "",
                  application.version_text);
      bump();
    });
  }

  void set_version_text(std::string_view code, std::string_view text, const Actor& actor) override {
    check_name(code, "application", kApplicationWidth);
    check_text(text, "version text", kVersionWidth);
    write([&] {
      const int64_t id = require_id("applications", "code_key", code, "application");
      conn_->query("UPDATE applications SET version_text = ? WHERE id = ?", {printable(text), id});
      audit_entry(actor, audit::kApplicationChanged, "", std::string(code), "",
                  "version text " + std::string(text));
      bump();
    });
  }

  void remove_application(std::string_view code, const Actor& actor) override {
    check_name(code, "application", kApplicationWidth);
    write([&] {
      const int64_t id = require_id("applications", "code_key", code, "application");
      conn_->query("DELETE FROM applications WHERE id = ?", {id});
      audit_entry(actor, audit::kApplicationRemoved, "", std::string(code), "", "");
      bump();
    });
  }

  std::vector<Application> list_applications() override {
    std::lock_guard lock(mutex_);
    std::vector<Application> apps;
    for (const Row& row :
         conn_->query("SELECT code, version_text FROM applications ORDER BY code_key")) {
      apps.push_back({row.text(0), row.text(1)});
    }
    return apps;
  }

  // ---- procedure rules ----

  void set_rule(const Rule& rule, const Actor& actor) override {
    check_rule_application(rule.application);
    check_subject(rule.subject);
    check_pattern(rule.procedure);
    Rule r = rule;
    if (r.effect == Effect::Deny) r.rights = {};
    write([&] {
      const RuleKey key = rule_key(r.application, r.subject);
      delete_rule(key, r.procedure);
      Params p{nullptr,
               std::string(kind_text(r.subject.kind)),
               nullptr,
               nullptr,
               printable(r.procedure),
               name_key(r.procedure),
               std::string(r.effect == Effect::Allow ? "allow" : "deny"),
               flag(r.rights.add),
               flag(r.rights.modify),
               flag(r.rights.remove),
               flag(r.rights.view_only)};
      if (key.application != 0) p[0] = key.application;
      if (key.user != 0) p[2] = key.user;
      if (key.group != 0) p[3] = key.group;
      conn_->query(
          "INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, "
          "proc_key, effect, r_add, r_modify, r_delete, r_view_only) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          p);
      audit_entry(actor, audit::kRuleSet, r.subject.kind == SubjectKind::User ? r.subject.name : "",
                  r.application, r.procedure, rule_text(r));
      bump();
    });
  }

  bool revoke_rule(std::string_view application, const Subject& subject, std::string_view procedure,
                   const Actor& actor) override {
    check_rule_application(std::string(application));
    check_subject(subject);
    check_pattern(std::string(procedure));
    bool removed = false;
    write([&] {
      const RuleKey key = rule_key(std::string(application), subject);
      removed = delete_rule(key, procedure);
      if (!removed) return;
      audit_entry(actor, audit::kRuleRevoked, subject.kind == SubjectKind::User ? subject.name : "",
                  std::string(application), std::string(procedure),
                  "rule of " + subject.text() + " for " + std::string(procedure) + " in " +
                      std::string(application));
      bump();
    });
    return removed;
  }

  std::vector<Rule> list_rules(const RuleFilter& filter) override {
    std::lock_guard lock(mutex_);
    std::string where = "WHERE 1 = 1";
    Params p;
    if (!filter.application.empty()) {
      if (filter.application == "*") {
        where += " AND r.application_id IS NULL";
      } else {
        where += " AND a.code_key = ?";
        p.emplace_back(name_key(filter.application));
      }
    }
    if (filter.subject) {
      where += " AND r.subject_kind = ?";
      p.emplace_back(std::string(kind_text(filter.subject->kind)));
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
    std::vector<Rule> rules;
    for (const Row& row : conn_->query(std::string(kRuleColumns) + where +
                                           " ORDER BY COALESCE(a.code_key, ''), r.subject_kind, "
                                           "COALESCE(u.name_key, g.code_key, ''), r.proc_key",
                                       p)) {
      rules.push_back(read_rule(row));
    }
    return rules;
  }

  Explanation explain(std::string_view user, std::string_view application,
                      std::string_view procedure) override {
    return explain_all(user, application, {std::string(procedure)}).front();
  }

  std::vector<Explanation> explain_all(std::string_view user, std::string_view application,
                                       const std::vector<std::string>& procedures) override {
    std::shared_ptr<const Decisions> decisions;
    {
      std::lock_guard lock(mutex_);
      Transaction read(*conn_, Transaction::Read);
      if (!find_id("applications", "code_key", application)) {
        throw StoreError(Fault::NotFound, "no application \"" + printable(application) + "\"");
      }
      decisions = load_locked(user, application);
      read.commit();
    }
    std::vector<Explanation> out;
    for (const auto& procedure : procedures) {
      Explanation e = decisions->explain(procedure);
      e.user = decisions->known_user() ? decisions->user().name : printable(user);
      out.push_back(std::move(e));
    }
    return out;
  }

  // ---- control security ----

  void set_procedure_security(const ProcedureSecurity& row, const Actor& actor) override {
    check_name(row.application, "application", kApplicationWidth);
    check_name(row.procedure, "procedure", kProcedureWidth);
    write([&] {
      const int64_t app = require_id("applications", "code_key", row.application, "application");
      upsert_procedure(app, row.procedure, row.defined);
      audit_entry(actor, audit::kControlSecuritySet, "", row.application, row.procedure,
                  std::string("control security ") + (row.defined ? "defined" : "not defined"));
      bump();
    });
  }

  void set_control_rule(const ControlRule& rule, const Actor& actor) override {
    check_name(rule.application, "application", kApplicationWidth);
    check_name(rule.procedure, "procedure", kProcedureWidth);
    check_name(rule.control, "control", kControlWidth);
    check_name(rule.group, "group code", kGroupWidth);
    check_scc_char(rule.noejec, "SCCNOEJEC");
    check_scc_char(rule.ver, "SCCVER");
    write([&] {
      const int64_t app = require_id("applications", "code_key", rule.application, "application");
      const int64_t group = require_id("user_groups", "code_key", rule.group, "group");
      put_control(app, group, rule.procedure, rule.control, rule.noejec, rule.ver);
      audit_entry(
          actor, audit::kControlSecuritySet, "", rule.application, rule.procedure,
          rule.control + " for group " + rule.group + ": \"" + rule.noejec + rule.ver + "\"");
      bump();
    });
  }

  void define_control_security(const ControlSecurityChange& change, const Actor& actor) override {
    check_name(change.application, "application", kApplicationWidth);
    check_name(change.procedure, "procedure", kProcedureWidth);
    check_name(change.group, "group code", kGroupWidth);
    for (const auto& s : change.controls) {
      check_name(s.control, "control", kControlWidth);
      check_scc_char(s.noejec, "SCCNOEJEC");
      check_scc_char(s.ver, "SCCVER");
    }
    write([&] {
      const int64_t app = require_id("applications", "code_key", change.application, "application");
      const int64_t group = require_id("user_groups", "code_key", change.group, "group");
      upsert_procedure(app, change.procedure, change.defined);
      std::string detail = std::string("control security ") +
                           (change.defined ? "defined" : "not defined") + "; group " + change.group;
      for (const auto& s : change.controls) {
        put_control(app, group, change.procedure, s.control, s.noejec, s.ver);
        detail += "; " + s.control + " \"" + s.noejec + s.ver + "\"";
      }
      audit_entry(actor, audit::kControlSecuritySet, "", change.application, change.procedure,
                  detail);
      bump();
    });
  }

  std::vector<ProcedureSecurity> list_procedure_security(std::string_view application) override {
    std::lock_guard lock(mutex_);
    std::vector<ProcedureSecurity> out;
    const Rows rows = conn_->query(
        "SELECT a.code, p.proc_name, p.defined FROM procedure_security p "
        "JOIN applications a ON a.id = p.application_id WHERE (? = '' OR a.code_key = ?) "
        "ORDER BY a.code_key, p.proc_key",
        {name_key(application), name_key(application)});
    for (const Row& row : rows) out.push_back({row.text(0), row.text(1), row.flag(2)});
    return out;
  }

  std::vector<ControlRule> list_control_rules(std::string_view application,
                                              std::string_view procedure) override {
    std::lock_guard lock(mutex_);
    return controls_locked(application, procedure);
  }

  // ---- audit ----

  std::vector<AuditEntry> query_audit(const AuditFilter& filter) override {
    if (!filter.since.empty()) check_time(filter.since, "since");
    check_text(filter.action, "action", 40);
    std::lock_guard lock(mutex_);
    std::string sql = std::string(kAuditColumns) +
                      "WHERE (? = '' OR user_key = ?) AND (? = '' OR action = ?) "
                      "AND (? = '' OR at >= ?) ORDER BY id DESC";
    Params p{name_key(filter.user), name_key(filter.user), filter.action,
             filter.action,         filter.since,          filter.since};
    if (filter.limit > 0) {
      sql += " LIMIT ?";
      p.emplace_back(static_cast<int64_t>(filter.limit));
    }
    std::vector<AuditEntry> out;
    for (const Row& row : conn_->query(sql, p)) out.push_back(read_audit(row));
    std::reverse(out.begin(), out.end());
    return out;
  }

  // ---- export and import ----

  Contents export_contents() override {
    std::lock_guard lock(mutex_);
    Transaction read(*conn_, Transaction::Read);
    Contents c;
    c.schema_version = kSchemaVersion;
    for (const Row& row :
         conn_->query("SELECT code, version_text FROM applications ORDER BY code_key")) {
      c.applications.push_back({row.text(0), row.text(1)});
    }
    for (const Row& row : conn_->query("SELECT code, name FROM user_groups ORDER BY code_key")) {
      c.groups.push_back({row.text(0), row.text(1)});
    }
    for (const Row& row : conn_->query(std::string(kUserColumns) + "ORDER BY u.name_key")) {
      c.users.push_back({read_user(row), row.text(8)});
    }
    for (const Row& row : conn_->query(std::string(kRuleColumns) +
                                       "ORDER BY COALESCE(a.code_key, ''), r.subject_kind, "
                                       "COALESCE(u.name_key, g.code_key, ''), r.proc_key")) {
      c.rules.push_back(read_rule(row));
    }
    for (const Row& row : conn_->query(
             "SELECT a.code, p.proc_name, p.defined FROM procedure_security p "
             "JOIN applications a ON a.id = p.application_id ORDER BY a.code_key, p.proc_key")) {
      c.procedures.push_back({row.text(0), row.text(1), row.flag(2)});
    }
    c.controls = controls_locked("", "");
    for (const Row& row : conn_->query(std::string(kAuditColumns) + "ORDER BY id")) {
      c.audit.push_back(read_audit(row));
    }
    read.commit();
    return c;
  }

  void import_contents(const Contents& c, const Actor& actor) override {
    check_contents(c);
    write([&] {
      for (const char* table : {"control_rules", "procedure_security", "rules", "users",
                                "user_groups", "applications"}) {
        conn_->query(std::string("DELETE FROM ") + table);
      }
      std::map<std::string, int64_t> apps, groups, users;
      for (const auto& a : c.applications) {
        apps[name_key(a.code)] = conn_
                                     ->query(
                                         "INSERT INTO applications (code, code_key, version_text) "
                                         "VALUES (?, ?, ?) RETURNING id",
                                         {a.code, name_key(a.code), a.version_text})[0]
                                     .integer(0);
      }
      for (const auto& g : c.groups) {
        groups[name_key(g.code)] =
            conn_
                ->query(
                    "INSERT INTO user_groups (code, code_key, name) VALUES (?, ?, ?) RETURNING id",
                    {g.code, name_key(g.code), g.name})[0]
                .integer(0);
      }
      for (const auto& u : c.users) {
        Params p{u.user.name,
                 name_key(u.user.name),
                 nullptr,
                 u.password_hash,
                 flag(u.user.disabled),
                 flag(u.user.locked),
                 static_cast<int64_t>(u.user.failed_attempts),
                 flag(u.user.hide_tree),
                 flag(u.user.floating),
                 u.user.created_at.empty() ? utc_now() : u.user.created_at};
        if (!u.user.group.empty()) p[2] = groups.at(name_key(u.user.group));
        users[name_key(u.user.name)] =
            conn_
                ->query(
                    "INSERT INTO users (name, name_key, group_id, password_hash, disabled, locked, "
                    "failed_attempts, hide_tree, floating, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                    p)[0]
                .integer(0);
      }
      for (const auto& r : c.rules) {
        Params p{nullptr,
                 std::string(kind_text(r.subject.kind)),
                 nullptr,
                 nullptr,
                 r.procedure,
                 name_key(r.procedure),
                 std::string(r.effect == Effect::Allow ? "allow" : "deny"),
                 flag(r.rights.add),
                 flag(r.rights.modify),
                 flag(r.rights.remove),
                 flag(r.rights.view_only)};
        if (r.application != "*") p[0] = apps.at(name_key(r.application));
        if (r.subject.kind == SubjectKind::User) p[2] = users.at(name_key(r.subject.name));
        if (r.subject.kind == SubjectKind::Group) p[3] = groups.at(name_key(r.subject.name));
        conn_->query(
            "INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, "
            "proc_key, effect, r_add, r_modify, r_delete, r_view_only) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            p);
      }
      for (const auto& ps : c.procedures) {
        upsert_procedure(apps.at(name_key(ps.application)), ps.procedure, ps.defined);
      }
      for (const auto& cr : c.controls) {
        put_control(apps.at(name_key(cr.application)), groups.at(name_key(cr.group)), cr.procedure,
                    cr.control, cr.noejec, cr.ver);
      }
      audit_entry(
          actor, audit::kImported, "", "", "",
          std::to_string(c.users.size()) + " users, " + std::to_string(c.rules.size()) + " rules");
      bump();
    });
  }

  uint64_t round_trips() const override {
    std::lock_guard lock(mutex_);
    return conn_->round_trips();
  }

 private:
  struct RuleKey {
    int64_t application = 0, user = 0, group = 0;
    SubjectKind kind = SubjectKind::Everyone;
  };

  // Runs `work` in one write transaction, holding the store's lock.
  template <class F>
  void write(F&& work) {
    std::lock_guard lock(mutex_);
    Transaction tx(*conn_, Transaction::Write);
    pending_changes_ = known_changes_;
    bumped_ = false;
    work();
    tx.commit();
    if (bumped_) known_changes_ = pending_changes_;
  }

  // Moves the change count (and, on PostgreSQL, tells every listener at commit).
  void bump() {
    const Rows rows =
        conn_->query("UPDATE store_info SET changes = changes + 1 WHERE id = 1 RETURNING changes");
    if (!rows.empty()) pending_changes_ = static_cast<uint64_t>(rows[0].integer(0));
    if (pg_ != nullptr) conn_->query("SELECT pg_notify(?, '')", {std::string(sql::kChangeChannel)});
    bumped_ = true;
  }

  uint64_t read_change_count() {
    if (sqlite_ != nullptr) known_data_version_ = sqlite_->data_version();
    const Rows rows = conn_->query("SELECT changes FROM store_info WHERE id = 1");
    known_changes_ = rows.empty() ? 0 : static_cast<uint64_t>(rows[0].integer(0));
    return known_changes_;
  }

  std::optional<int64_t> find_id(const char* table, const char* key_column, std::string_view name) {
    const Rows rows = conn_->query(
        std::string("SELECT id FROM ") + table + " WHERE " + key_column + " = ?", {name_key(name)});
    if (rows.empty()) return std::nullopt;
    return rows[0].integer(0);
  }

  int64_t require_id(const char* table, const char* key_column, std::string_view name,
                     const char* what) {
    const auto id = find_id(table, key_column, name);
    if (!id)
      throw StoreError(Fault::NotFound, std::string("no ") + what + " \"" + printable(name) + "\"");
    return *id;
  }

  // The code of the application a sign-in names: "" means the only one there is.
  // Returns "" when there is no such application (or, for "", not exactly one).
  std::string resolve_application(std::string_view application) {
    if (!is_utf8(application)) return "";  // nobody's, as a user name that is not UTF-8
    if (name_key(application).empty()) {
      const Rows rows = conn_->query("SELECT code FROM applications");
      return rows.size() == 1 ? rows[0].text(0) : "";
    }
    const Rows rows =
        conn_->query("SELECT code FROM applications WHERE code_key = ?", {name_key(application)});
    return rows.empty() ? "" : rows[0].text(0);
  }

  int64_t insert_user(const std::string& name, const std::string& group, const std::string& hash,
                      bool hide_tree, bool floating) {
    Params p{printable(name), name_key(name), nullptr,  hash,
             flag(hide_tree), flag(floating), utc_now()};
    if (!group.empty()) p[2] = require_id("user_groups", "code_key", group, "group");
    return conn_
        ->query(
            "INSERT INTO users (name, name_key, group_id, password_hash, hide_tree, floating, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
            p)[0]
        .integer(0);
  }

  RuleKey rule_key(const std::string& application, const Subject& subject) {
    RuleKey key;
    key.kind = subject.kind;
    if (application != "*") {
      key.application = require_id("applications", "code_key", application, "application");
    }
    if (subject.kind == SubjectKind::User) {
      key.user = require_id("users", "name_key", subject.name, "user");
    } else if (subject.kind == SubjectKind::Group) {
      key.group = require_id("user_groups", "code_key", subject.name, "group");
    }
    return key;
  }

  bool delete_rule(const RuleKey& key, std::string_view procedure) {
    return !conn_
                ->query(
                    "DELETE FROM rules WHERE COALESCE(application_id, 0) = ? AND subject_kind = ? "
                    "AND COALESCE(user_id, 0) = ? AND COALESCE(group_id, 0) = ? AND proc_key = ? "
                    "RETURNING id",
                    {key.application, std::string(kind_text(key.kind)), key.user, key.group,
                     name_key(procedure)})
                .empty();
  }

  void upsert_procedure(int64_t app, const std::string& procedure, bool defined) {
    conn_->query("DELETE FROM procedure_security WHERE application_id = ? AND proc_key = ?",
                 {app, name_key(procedure)});
    conn_->query(
        "INSERT INTO procedure_security (application_id, proc_name, proc_key, defined) "
        "VALUES (?, ?, ?, ?)",
        {app, printable(procedure), name_key(procedure), flag(defined)});
  }

  void put_control(int64_t app, int64_t group, const std::string& procedure,
                   const std::string& control, char noejec, char ver) {
    conn_->query(
        "DELETE FROM control_rules WHERE application_id = ? AND proc_key = ? AND control_key = ? "
        "AND group_id = ?",
        {app, name_key(procedure), name_key(control), group});
    if (noejec == ' ' && ver == ' ') return;
    conn_->query(
        "INSERT INTO control_rules (application_id, proc_name, proc_key, control, control_key, "
        "group_id, noejec, ver) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {app, printable(procedure), name_key(procedure), printable(control), name_key(control),
         group, std::string(1, noejec), std::string(1, ver)});
  }

  std::vector<ControlRule> controls_locked(std::string_view application,
                                           std::string_view procedure) {
    std::vector<ControlRule> out;
    const Rows rows = conn_->query(
        "SELECT a.code, c.proc_name, c.control, g.code, c.noejec, c.ver FROM control_rules c "
        "JOIN applications a ON a.id = c.application_id JOIN user_groups g ON g.id = c.group_id "
        "WHERE (? = '' OR a.code_key = ?) AND (? = '' OR c.proc_key = ?) "
        "ORDER BY a.code_key, c.proc_key, c.control_key, g.code_key",
        {name_key(application), name_key(application), name_key(procedure), name_key(procedure)});
    for (const Row& row : rows) {
      const std::string& n = row.text(4);
      const std::string& v = row.text(5);
      out.push_back({row.text(0), row.text(1), row.text(2), row.text(3), n.empty() ? ' ' : n[0],
                     v.empty() ? ' ' : v[0]});
    }
    return out;
  }

  // The decisions, inside an open transaction: the rules in one query.
  std::shared_ptr<const Decisions> load_locked(std::string_view user,
                                               std::string_view application) {
    const uint64_t version = read_change_count();
    if (!is_utf8(user) || !is_utf8(application)) {
      return Decisions::refuse_all(printable(user), printable(application));
    }
    const Rows users =
        conn_->query(std::string(kUserColumns) + "WHERE u.name_key = ?", {name_key(user)});
    const Rows apps =
        conn_->query("SELECT id, code, version_text FROM applications WHERE code_key = ?",
                     {name_key(application)});
    if (users.empty() || apps.empty()) {
      auto refused = Decisions::refuse_all(printable(user), printable(application));
      return refused;
    }
    const User u = read_user(users[0]);
    const int64_t user_id = users[0].integer(9);
    const int64_t app_id = apps[0].integer(0);
    Params group_param{nullptr};
    if (!u.group.empty()) group_param[0] = *find_id("user_groups", "code_key", u.group);
    const std::string app_filter = " AND (r.application_id = ? OR r.application_id IS NULL)";
    const std::string sql = std::string(kRuleColumns) + "WHERE r.user_id = ?" + app_filter +
                            " UNION ALL " + kRuleColumns + "WHERE r.group_id = ?" + app_filter +
                            " UNION ALL " + kRuleColumns + "WHERE r.subject_kind = 'everyone'" +
                            app_filter;
    std::vector<Rule> rules;
    for (const Row& row : conn_->query(sql, {user_id, app_id, group_param[0], app_id, app_id})) {
      rules.push_back(read_rule(row));
    }
    std::vector<ProcedureSecurity> procedures;
    for (const Row& row :
         conn_->query("SELECT proc_name, defined FROM procedure_security WHERE application_id = ?",
                      {app_id})) {
      procedures.push_back({apps[0].text(1), row.text(0), row.flag(1)});
    }
    std::vector<ControlRule> controls = controls_locked(apps[0].text(1), "");
    return std::make_shared<const Decisions>(u, Application{apps[0].text(1), apps[0].text(2)},
                                             std::move(rules), std::move(procedures),
                                             std::move(controls), version);
  }

  void insert_audit(const std::string& at, const std::string& actor, const std::string& origin,
                    const std::string& action, const std::string& user,
                    const std::string& application, const std::string& procedure,
                    const std::string& detail) {
    conn_->query(
        "INSERT INTO audit (at, actor, origin, action, user_name, user_key, application, "
        "proc_name, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {at, actor, origin, action, user, name_key(user), application, procedure, detail});
  }

  void audit_entry(const Actor& actor, const char* action, const std::string& user,
                   const std::string& application, const std::string& procedure,
                   const std::string& detail) {
    insert_audit(utc_now(), printable(actor.who), printable(actor.origin), action, printable(user),
                 printable(application), printable(procedure), printable(detail, 1000));
  }

  // Verifying against this for an unknown name makes "no such user" cost what a wrong
  // password costs. Its password is random and forgotten at once.
  std::string dummy_hash() {
    std::lock_guard lock(dummy_mutex_);
    if (dummy_hash_.empty()) {
      unsigned char random[16];
      randombytes_buf(random, sizeof random);
      std::string secret;
      for (const unsigned char b : random) secret += static_cast<char>('a' + b % 26);
      dummy_hash_ = hash_password(secret, options_.password_cost);
      sodium_memzero(secret.data(), secret.size());
    }
    return dummy_hash_;
  }

  // The whole import, checked before anything is written.
  static void check_contents(const Contents& c) {
    if (c.schema_version > kSchemaVersion) {
      throw StoreError(Fault::NewerSchema,
                       "the export was made by a newer program (schema version " +
                           std::to_string(c.schema_version) + "; this program knows up to " +
                           std::to_string(kSchemaVersion) + ")");
    }
    std::set<std::string> apps, groups, users, seen;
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
      if (!u.user.group.empty() && groups.count(name_key(u.user.group)) == 0) {
        throw StoreError(Fault::BadInput, "user \"" + u.user.name + "\" is in group \"" +
                                              u.user.group + "\", which the import does not hold");
      }
      try {
        check_hash(u.password_hash);
      } catch (const StoreError& e) {
        throw StoreError(Fault::BadInput, "user \"" + u.user.name + "\": " + e.what());
      }
      if (u.user.failed_attempts < 0) {
        throw StoreError(Fault::BadInput,
                         "user \"" + u.user.name + "\" has a negative failure count");
      }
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
      const auto& pool = r.subject.kind == SubjectKind::User ? users : groups;
      if (r.subject.kind != SubjectKind::Everyone && pool.count(name_key(r.subject.name)) == 0) {
        throw StoreError(Fault::BadInput,
                         "a rule names " + r.subject.text() + ", which the import does not hold");
      }
      const std::string key =
          name_key(r.application) + '\x1f' + r.subject.text() + '\x1f' + name_key(r.procedure);
      if (!seen.insert(name_key(key)).second) {
        throw StoreError(Fault::BadInput, "two rules of " + r.subject.text() + " for " +
                                              r.procedure + " in " + r.application);
      }
    }
    for (const auto& p : c.procedures) {
      check_name(p.procedure, "procedure", kProcedureWidth);
      if (apps.count(name_key(p.application)) == 0) {
        throw StoreError(Fault::BadInput, "control security names application \"" + p.application +
                                              "\", which the import does not hold");
      }
    }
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

  OpenOptions options_;
  mutable std::mutex mutex_;
  std::unique_ptr<sql::Connection> conn_;
  sql::SQLiteConnection* sqlite_ = nullptr;
  sql::PgConnection* pg_ = nullptr;
  uint64_t known_changes_ = 0;
  uint64_t pending_changes_ = 0;
  bool bumped_ = false;
  int64_t known_data_version_ = -1;
  std::mutex dummy_mutex_;
  std::string dummy_hash_;
};

}  // namespace

std::unique_ptr<Store> open_sql_store(const StoreAddress& address, const OpenOptions& options) {
  return std::make_unique<SqlStore>(address, options);
}

}  // namespace sec
