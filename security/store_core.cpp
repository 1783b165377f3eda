/*
 * Opens the store's connection, brings the schema up to date and supplies what the other parts run
 * under its lock: id lookups, the audit append and the change count. During a write, changed()
 * raises the stored count inside the transaction, and write() adopts the new number only after the
 * commit, so a failed write leaves the known count alone. The input checks throw BadInput and
 * touch no shared state. The row readers take columns by position, so each depends on the order of
 * the SELECT that feeds it.
 */
#include "security/store_core.h"

#include <cstdio>
#include <cstdlib>

#include "security/audit_chain.h"
#include "security/codecs.h"
#include "security/names.h"
#include "security/pg_backend.h"
#include "security/schema.h"
#include "security/sqlite_connection.h"
#include "security/utf8.h"

namespace sec::core {

// The text is cut before it is escaped, so the escapes don't count towards the width and the
// result may be longer than it. "A", a tab, "B" and two spaces come out as "A?B".
std::string printable(std::string_view text, std::size_t width) {
  // Bytes that are not UTF-8 are escaped: the trail records what was typed, readably,
  // and no such byte reaches the store.
  std::string out = escape_non_utf8(utf8_prefix(text, width));
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this loop leaves them whole.
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Tests only the length and the characters used, not whether the text is a real date. Empty text
// passes.
void check_time(const std::string& text, std::string_view what) {
  if (text.size() > 40 || text.find_first_not_of("0123456789-T:.Z ") != std::string::npos) {
    throw StoreError(Fault::BadInput,
                     std::string(what) + " is a UTC time like 2026-12-22T18:40:00Z");
  }
}

void check_pattern(const std::string& pattern) {
  check_name(pattern, "procedure", kProcedureWidth);
  // Found in the key, since folding may change a name's length ("ß" becomes "SS").
  const std::string key = name_key(pattern);
  // Looking at the first star is enough to catch a second one: in "A**" it stands at 1 while the
  // last position is 2, so the pattern is refused. In "PELUN:*" it stands at 6, the last position,
  // and passes.
  const auto star = key.find('*');
  if (star != std::string::npos && star != key.size() - 1) {
    throw StoreError(Fault::BadInput,
                     "a procedure pattern may hold one \"*\", at its end (\"PELUN:*\", \"*\")");
  }
}

// "*" stands for every application, the same text read_rule gives for a rule stored without one,
// so it skips the name check.
void check_rule_application(const std::string& application) {
  if (application != "*") check_name(application, "application", kApplicationWidth);
}

// Accepts 0x20 to 0x7e. The blank is let in on purpose: put_control reads a pair of blanks as a
// request to remove the rule.
void check_scc_char(char c, std::string_view what) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    throw StoreError(Fault::BadInput, std::string(what) + " must be one printable character");
  }
}

// A subject of any other kind passes without its name being looked at.
void check_subject(const Subject& s) {
  if (s.kind == SubjectKind::User) check_name(s.name, "user name", kUserWidth);
  if (s.kind == SubjectKind::Group) check_name(s.name, "group code", kGroupWidth);
}

// The left join keeps users who have no group, and COALESCE turns their missing code into "". Add
// new columns at the end, since read_user and other readers count positions.
const char* const kUserColumns =
    "SELECT u.name, COALESCE(g.code, ''), u.disabled, u.locked, u.failed_attempts, u.hide_tree, "
    "u.floating, u.created_at, u.password_hash, u.id, u.administrator, u.must_change_password "
    "FROM users u "
    "LEFT JOIN user_groups g ON g.id = u.group_id ";

// Skips column 8, the password hash, and column 9, the id, so neither travels in the User it
// returns. Code that needs them must take them from the row.
User read_user(const sql::Row& row) {
  User u;
  u.name = row.text(0);
  u.group = row.text(1);
  u.disabled = row.flag(2);
  u.locked = row.flag(3);
  u.failed_attempts = static_cast<int>(row.integer(4));
  u.hide_tree = row.flag(5);
  u.floating = row.flag(6);
  u.created_at = row.text(7);
  u.administrator = row.flag(10);
  u.must_change_password = row.flag(11);
  return u;
}

// A rule points at a user or a group, so COALESCE picks whichever name the joins found. A rule
// with no application comes back as "*".
const char* const kRuleColumns =
    "SELECT r.subject_kind, COALESCE(u.name, g.code, ''), COALESCE(a.code, '*'), r.proc_name, "
    "r.effect, r.r_add, r.r_modify, r.r_delete, r.r_view_only FROM rules r "
    "LEFT JOIN applications a ON a.id = r.application_id "
    "LEFT JOIN users u ON u.id = r.user_id LEFT JOIN user_groups g ON g.id = r.group_id ";

Rule read_rule(const sql::Row& row) {
  Rule rule;
  rule.subject.kind = codec::stored_kind(row.text(0), "a rule's subject kind");
  rule.subject.name = row.text(1);
  rule.application = row.text(2);
  rule.procedure = row.text(3);
  rule.effect = codec::stored_effect(row.text(4), "a rule's effect");
  rule.rights = {row.flag(5), row.flag(6), row.flag(7), row.flag(8)};
  return rule;
}

const char* const kAuditColumns =
    "SELECT id, at, actor, origin, action, user_name, application, proc_name, detail, hash "
    "FROM audit ";

// Filled by position, so the ten columns of kAuditColumns must stay in the order of AuditEntry's
// fields.
AuditEntry read_audit(const sql::Row& row) {
  return {row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4),
          row.text(5),    row.text(6), row.text(7), row.text(8), row.text(9)};
}

ProcedureSecurity read_procedure(const sql::Row& row) {
  return {row.text(0), row.text(1), row.flag(2)};
}

// An empty stored answer becomes a blank here, so callers always get a character for both answers.
ControlRule read_control(const sql::Row& row) {
  return {row.text(0),
          row.text(1),
          row.text(2),
          row.text(3),
          answer_char(row.text(4)),
          answer_char(row.text(5))};
}

OptionAlias read_alias(const sql::Row& row) { return {row.text(0), row.text(1), row.text(2)}; }

AccessRequest read_request(const sql::Row& row) {
  return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

namespace {

// Any backend other than SQLite goes to PostgreSQL. The create option is passed only to SQLite and
// the statement timeout only to the server; both get the busy timeout.
std::unique_ptr<sql::Connection> connect(const StoreAddress& address, const OpenOptions& options) {
  if (address.backend == Backend::SQLite) {
    return std::make_unique<sql::SQLiteConnection>(address.target, address.display(),
                                                   options.create, options.busy_timeout_ms);
  }
  return pg_backend::connect(address.target, address.display(), options.busy_timeout_ms,
                             options.statement_timeout_ms);
}

}  // namespace

// The lock and the turn are taken even though no other thread can know the object yet, because
// read_change_count() calls held(), which would stop the program otherwise. Migration comes first,
// as the count is read from a table of the schema.
StoreCore::StoreCore(const StoreAddress& address, const OpenOptions& options)
    : options_(options), display_(address.display()), conn_(connect(address, options)) {
  base::Lock lock(mutex_);
  const Turn turn(owner_);
  schema::migrate(*conn_, options.create, display_, options.roles);
  conn_->opened();
  read_change_count();
}

// Between turns the owner is a default thread id, which equals that of no running thread, so a
// call outside any turn aborts just as one from the wrong thread does.
void StoreCore::held() const {
  if (owner_.load() != std::this_thread::get_id()) {
    std::fprintf(stderr, "security store %s: used without its lock\n", display_.c_str());
    std::abort();
  }
}

void StoreCore::changed() {
  held();
  // RETURNING hands back the new count from the same statement. If the store holds 41,
  // pending_changes_ becomes 42, while known_changes_ stays at 41 until write() has committed.
  const sql::Rows rows =
      conn_->query("UPDATE store_info SET changes = changes + 1 WHERE id = 1 RETURNING changes");
  if (!rows.empty()) pending_changes_ = static_cast<uint64_t>(rows[0].integer(0));
  conn_->announce_change();
  bumped_ = true;
}

uint64_t StoreCore::read_change_count() {
  held();
  conn_->seen();
  const sql::Rows rows = conn_->query("SELECT changes FROM store_info WHERE id = 1");
  // A missing row counts as 0, so the caller gets a number either way.
  known_changes_ = rows.empty() ? 0 : static_cast<uint64_t>(rows[0].integer(0));
  return known_changes_;
}

// True means the caller should look again, not that something surely differs: a sign of change
// from the connection is enough by itself. Otherwise the version is compared with the last count
// this store committed or read.
bool StoreCore::maybe_changed(uint64_t version) {
  held();
  if (conn_->changed_elsewhere()) return true;
  return known_changes_ != version;
}

// The table and column go into the SQL text, because placeholders can bind only values. They must
// be fixed names from the code and never input; the name itself is folded and bound.
std::optional<int64_t> StoreCore::find_id(const char* table, const char* key_column,
                                          std::string_view name) {
  const sql::Rows rows = db().query(
      std::string("SELECT id FROM ") + table + " WHERE " + key_column + " = ?", {name_key(name)});
  if (rows.empty()) return std::nullopt;
  return rows[0].integer(0);
}

int64_t StoreCore::require_id(const char* table, const char* key_column, std::string_view name,
                              const char* what) {
  const auto id = find_id(table, key_column, name);
  if (!id) {
    // The name may be whatever a caller typed, so it goes through printable() before it enters the
    // message.
    throw StoreError(Fault::NotFound, std::string("no ") + what + " \"" + printable(name) + "\"");
  }
  return *id;
}

std::string StoreCore::resolve_application(std::string_view application) {
  if (!is_utf8(application)) return "";  // nobody's, as every stored code is UTF-8
  if (name_key(application).empty()) {
    // With one application in the table its code is returned; with none or several the choice
    // would be open, so the answer is "".
    const sql::Rows rows = db().query("SELECT code FROM applications");
    return rows.size() == 1 ? rows[0].text(0) : "";
  }
  const sql::Rows rows =
      db().query("SELECT code FROM applications WHERE code_key = ?", {name_key(application)});
  // Returns the code as stored, not as typed, so callers go on with a single spelling.
  return rows.empty() ? "" : rows[0].text(0);
}

// Stores the fields exactly as given, without the cleaning that audit() does. The 0 and the last
// "" fill the id and hash fields, for which the caller has no values.
void StoreCore::insert_audit(const std::string& at, const std::string& actor,
                             const std::string& origin, const std::string& action,
                             const std::string& user, const std::string& application,
                             const std::string& procedure, const std::string& detail) {
  audit_chain::append(db(),
                      {0, at, actor, origin, action, user, application, procedure, detail, ""});
}

// Runs on the caller's transaction, so the entry is kept only if the change it describes is. The
// action is passed on as it is, being a constant from the code, while the other texts are cleaned,
// the detail with room for 1000 instead of 255.
void StoreCore::audit(const Actor& actor, const char* action, const std::string& user,
                      const std::string& application, const std::string& procedure,
                      const std::string& detail) {
  insert_audit(utc_now(), printable(actor.who), printable(actor.origin), action, printable(user),
               printable(application), printable(procedure), printable(detail, 1000));
}

}  // namespace sec::core
