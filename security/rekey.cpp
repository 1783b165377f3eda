#include "security/rekey.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "security/audit.h"
#include "security/audit_chain.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/store.h"

namespace sec::schema {

namespace {

// A table's key columns, and what makes its rows unique: the keys together with the
// scope's columns (none: unique throughout). Tables whose keys carry no uniqueness are
// re-keyed one distinct key at a time, so a long audit trail costs one statement per
// name beyond ASCII, not per entry.
struct Keyed {
  const char* table;
  std::vector<const char*> keys;
  bool unique = true;
  std::vector<const char*> locator = {"id"};  // the columns that pick one row
  std::vector<const char*> scope = {};
  const char* shown = "";  // how a person names a row, in a clash
  const char* what = "";   // the rows, in a clash ("the users")
  // A row that meets another is dropped rather than refused: data derived from names
  // that no person gave (counts of guesses, the palette's marks).
  bool merge = false;
  bool postgres_only = false;
};

const std::vector<Keyed>& keyed_tables() {
  static const std::vector<Keyed> tables = {
      {.table = "applications", .keys = {"code_key"}, .shown = "code", .what = "the applications"},
      {.table = "user_groups", .keys = {"code_key"}, .shown = "code", .what = "the groups"},
      {.table = "users", .keys = {"name_key"}, .shown = "name", .what = "the users"},
      {.table = "rules",
       .keys = {"proc_key"},
       .scope = {"COALESCE(application_id, 0)", "subject_kind", "COALESCE(user_id, 0)",
                 "COALESCE(group_id, 0)"},
       .shown = "proc_name",
       .what = "one subject's rules for the procedures"},
      {.table = "procedure_security",
       .keys = {"proc_key"},
       .scope = {"application_id"},
       .shown = "proc_name",
       .what = "the procedures given security"},
      {.table = "control_rules",
       .keys = {"proc_key", "control_key"},
       .scope = {"application_id", "group_id"},
       .shown = "proc_name || ' ' || control",
       .what = "the controls given one group's security"},
      {.table = "option_aliases",
       .keys = {"proc_key"},
       .locator = {"application_id", "proc_key"},
       .scope = {"application_id"},
       .shown = "proc_name",
       .what = "the options given words"},
      {.table = "option_marks",
       .keys = {"proc_key"},
       .locator = {"user_id", "application_id", "proc_key"},
       .scope = {"user_id", "application_id"},
       .shown = "proc_key",
       .merge = true},
      {.table = "unknown_names",
       .keys = {"name_key"},
       .locator = {"name_key"},
       .shown = "name_key",
       .merge = true},
      {.table = "access_requests", .keys = {"proc_key"}, .unique = false},
      {.table = "audit", .keys = {"user_key"}, .unique = false},
      {.table = "sign_in_attempts", .keys = {"name_key"}, .unique = false, .postgres_only = true},
  };
  return tables;
}

std::string joined(const std::vector<const char*>& parts, const std::string& between,
                   const std::string& after = "") {
  std::string out;
  for (const char* p : parts) out += (out.empty() ? "" : between) + p + after;
  return out;
}

// True for a key holding a character beyond ASCII: the only keys that can change.
std::string beyond_ascii(Backend backend, const char* column) {
  return backend == Backend::SQLite
             ? std::string("length(") + column + ") <> length(CAST(" + column + " AS BLOB))"
             : std::string("length(") + column + ") <> octet_length(" + column + ")";
}

[[noreturn]] void refuse_clash(const std::string& display, const Keyed& t, const std::string& one,
                               const std::string& other) {
  throw StoreError(Fault::Conflict,
                   "security store " + display + ": " + t.what + " \"" + one + "\" and \"" + other +
                       "\" are one name now that names compare ignoring case in every "
                       "alphabet, so this program cannot open the store (nothing in it was "
                       "changed): export it with the program that made it, give one of them "
                       "another name in the export, and import that into a new store with "
                       "this program");
}

// The rows of a table whose keys carry a uniqueness: all of them are read (these
// tables are small), since a name beyond ASCII may come to meet an ASCII one.
int64_t rekey_unique(sql::Connection& c, const Keyed& t, const std::string& display) {
  const std::size_t n_loc = t.locator.size(), n_keys = t.keys.size(), n_scope = t.scope.size();
  std::string columns = joined(t.locator, ", ") + ", " + joined(t.keys, ", ");
  if (n_scope > 0) columns += ", " + joined(t.scope, ", ");
  columns += std::string(", ") + t.shown;
  const sql::Rows rows =
      c.query("SELECT " + columns + " FROM " + t.table + " ORDER BY " + joined(t.locator, ", "));

  struct Change {
    const sql::Row* row;
    std::vector<std::string> keys;
  };
  std::vector<Change> changed, dropped;
  std::map<std::string, const sql::Row*> seen;  // scope and new keys: the row holding them
  const auto place = [&](const sql::Row& row, const std::vector<std::string>& keys) {
    std::string id;
    for (std::size_t i = 0; i < n_scope; ++i) id += row.text(n_loc + n_keys + i) + '\x1f';
    for (const std::string& k : keys) id += k + '\x1f';
    const auto [it, fresh] = seen.emplace(id, &row);
    if (fresh) return true;
    if (!t.merge) {
      refuse_clash(display, t, it->second->text(n_loc + n_keys + n_scope),
                   row.text(n_loc + n_keys + n_scope));
    }
    return false;
  };
  // Rows whose keys stay first, so a merge keeps them.
  std::vector<Change> moving;
  for (const sql::Row& row : rows) {
    std::vector<std::string> keys;
    bool moves = false;
    for (std::size_t i = 0; i < n_keys; ++i) {
      keys.push_back(name_key(row.text(n_loc + i)));
      moves = moves || keys.back() != row.text(n_loc + i);
    }
    if (moves) {
      moving.push_back({&row, std::move(keys)});
    } else {
      place(row, keys);
    }
  }
  for (Change& m : moving) (place(*m.row, m.keys) ? changed : dropped).push_back(std::move(m));

  const std::string where = " WHERE " + joined(t.locator, " AND ", " = ?");
  const auto located = [&](const sql::Row& row, sql::Params p) {
    for (std::size_t i = 0; i < n_loc; ++i) p.emplace_back(row.text(i));
    return p;
  };
  for (const Change& d : dropped)
    c.query(std::string("DELETE FROM ") + t.table + where, located(*d.row, {}));
  const std::string update =
      std::string("UPDATE ") + t.table + " SET " + joined(t.keys, ", ", " = ?") + where;
  for (const Change& m : changed) {
    c.query(update, located(*m.row, sql::Params(m.keys.begin(), m.keys.end())));
  }
  return static_cast<int64_t>(changed.size() + dropped.size());
}

int64_t rekey_each_key(sql::Connection& c, const Keyed& t) {
  const char* column = t.keys.front();
  const sql::Rows keys = c.query(std::string("SELECT DISTINCT ") + column + " FROM " + t.table +
                                 " WHERE " + beyond_ascii(c.dialect(), column));
  int64_t count = 0;
  for (const sql::Row& row : keys) {
    const std::string& old = row.text(0);
    const std::string now = name_key(old);
    if (now == old) continue;
    count += static_cast<int64_t>(c.query(std::string("UPDATE ") + t.table + " SET " + column +
                                              " = ? WHERE " + column + " = ? RETURNING 1",
                                          {now, old})
                                      .size());
  }
  return count;
}

}  // namespace

// name_key() of an older key is name_key() of the name it was made from: the older
// keys only upper-cased ASCII letters, which the folding ignores. So every key column
// is re-keyed from itself, the tables that keep no name beside their keys included.
void rekey_names(sql::Connection& c, const std::string& display, const std::string& origin) {
  int64_t total = 0;
  std::string counts;
  for (const Keyed& t : keyed_tables()) {
    if (t.postgres_only && c.dialect() != Backend::PostgreSQL) continue;
    const int64_t n = t.unique ? rekey_unique(c, t, display) : rekey_each_key(c, t);
    if (n == 0) continue;
    total += n;
    counts += (counts.empty() ? "" : ", ") + std::string(t.table) + " " + std::to_string(n);
  }
  if (total == 0) return;  // every name ASCII, or already folded: the store is as it was
  const std::string detail =
      "names compare ignoring case in every alphabet: " + std::to_string(total) +
      " stored keys made anew (" + counts + ")";
  audit_chain::append(
      c, {0, utc_now(), "ordav", origin, audit::kNamesRekeyed, "", "", "", detail, ""});
  c.query("UPDATE store_info SET changes = changes + 1 WHERE id = 1");
}

}  // namespace sec::schema
