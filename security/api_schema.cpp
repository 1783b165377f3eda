#include "security/api_schema.h"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "security/errors.h"
#include "security/names.h"
#include "security/pg_files.h"
#include "security/utf8.h"

namespace sec::api_schema {

namespace {

// The tables and functions versions 1 to 8 made, as the migrating role's: handed to
// the owner role. What migration 9 and later make is made by the owner role itself.
constexpr const char* kTablesBefore9[] = {
    "store_info",         "applications",     "user_groups",     "users",        "rules",
    "procedure_security", "control_rules",    "audit",           "option_marks", "option_aliases",
    "unknown_names",      "palette_settings", "access_requests",
};
constexpr const char* kFunctionsBefore9[] = {
    "ordav_audit_append_only()",
    "ordav_audit_field(text)",
    "ordav_audit_hash(text, bigint, text, text, text, text, text, text, text, text)",
    "ordav_audit_chain()",
};

bool plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string short_hash(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}

void check_chosen(const std::string& name, const char* what) {
  bool control = false;
  for (const char c : name) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (name.size() > kRoleNameLimit || control || !is_utf8(name) ||
      name.find_first_not_of(' ') == std::string::npos || name.rfind("pg_", 0) == 0) {
    throw StoreError(Fault::BadInput,
                     std::string("the ") + what +
                         " role's name must be 1 to 63 bytes of printable text, not starting "
                         "with \"pg_\"");
  }
}

struct Quoted {
  std::string tables, owner, desktop, admin;
};

bool is_api_file(const pg_files::File& file) { return file.name.rfind("api_", 0) == 0; }

// Replaces each placeholder of a migration file by its identifier, quoted as the
// server quotes identifiers, so no name (a database's, a chosen role's) can change
// what a statement does.
std::string substituted(std::string_view text, const Quoted& q) {
  const std::string revision = std::to_string(kApiRevision);
  const std::string fingerprint(api_fingerprint());
  const std::pair<std::string_view, const std::string*> marks[] = {
      {"@tables@", &q.tables}, {"@owner@", &q.owner},         {"@desktop@", &q.desktop},
      {"@admin@", &q.admin},   {"@api_revision@", &revision}, {"@api_fingerprint@", &fingerprint}};
  std::string out;
  out.reserve(text.size());
  // The text between placeholders is copied a run at a time: the files are a hundred
  // kilobytes, and every new store and every update of its functions goes through them.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = std::min(text.find('@', i), text.size());
    out.append(text.substr(i, at - i));
    i = at;
    if (i == text.size()) break;
    bool replaced = false;
    for (const auto& [mark, value] : marks) {
      if (text.substr(i, mark.size()) == mark) {
        out += *value;
        i += mark.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

void make_role(sql::Connection& c, const std::string& name, const std::string& quoted,
               const std::string& display) {
  const sql::Rows found =
      c.query("SELECT rolcanlogin, rolsuper FROM pg_roles WHERE rolname = ?", {name});
  if (found.empty()) {
    c.script("CREATE ROLE " + quoted + " NOLOGIN");
    return;
  }
  // A role of that name already (the store's database made again, or a name an
  // office chose): used as it is, so long as it cannot log in, since whoever logged in
  // as it would hold its rights directly.
  if (found[0].text(0) == "t" || found[0].text(1) == "t") {
    throw StoreError(Fault::Conflict,
                     "security store " + display + ": the role \"" + name +
                         "\" exists and can log in (or is a superuser): the store's own "
                         "roles cannot log in; choose another name");
  }
}

// The search path is fixed to the tables' schema too: "$user" in it would name
// another schema for the owner than for the role that migrates.
void act_as_owner(sql::Connection& c, const std::string& owner, const std::string& tables) {
  c.script("SET LOCAL ROLE " + owner + "; SET LOCAL search_path = " + tables + ", pg_temp");
}

// Runs the migration's own files (api = false: those named by a version, run once) or
// the functions' (api = true), each with its placeholders filled in.
void run_files(sql::Connection& c, const Quoted& quoted, bool api) {
  for (const pg_files::File& file : pg_files::files()) {
    if (is_api_file(file) != api) continue;
    try {
      c.script(substituted(file.text, quoted));
    } catch (const StoreError& e) {
      throw StoreError(e.fault(), std::string(e.what()) + " (in " + std::string(file.name) + ")");
    }
  }
}

// What the functions need of the server, made by the role that migrates (the
// transaction acts as that role here, not as the owner):
// - the owner's membership of pg_read_all_stats (seeing every server process of the
//   database: which one holds the writers' turn, whether it is idle) and
//   pg_signal_backend (ending one: a client idle in a transaction that holds the
//   turn), granted once, which needs CREATEROLE; the functions choose which
//   processes they may end;
// - a bound on every transaction left idle in the store's database
//   (idle_in_transaction_session_timeout), when the role that migrates owns the
//   database and nobody has chosen one for it.
void prepare_server(sql::Connection& c, const std::string& owner, const std::string& quoted,
                    const std::string& display) {
  c.script("SET LOCAL ROLE NONE");
  const sql::Rows held = c.query(
      "SELECT pg_has_role(?, 'pg_read_all_stats', 'MEMBER') AND "
      "pg_has_role(?, 'pg_signal_backend', 'MEMBER'), current_user, r.rolsuper OR "
      "r.rolcreaterole FROM pg_roles r WHERE r.rolname = current_user",
      {owner, owner});
  if (held.at(0).text(0) != "t") {
    const std::string me = held[0].text(1);
    if (held[0].text(2) != "t") {
      throw StoreError(Fault::NotPermitted,
                       "security store " + display + ": the store's owner role \"" + owner +
                           "\" needs pg_read_all_stats and pg_signal_backend, which a role with "
                           "CREATEROLE grants once; the role \"" +
                           me + "\" has not CREATEROLE (a superuser gives it: ALTER ROLE " + me +
                           " CREATEROLE)");
    }
    c.script("GRANT pg_read_all_stats, pg_signal_backend TO " + quoted);
  }
  const sql::Rows database = c.query(
      "SELECT quote_ident(d.datname) FROM pg_database d WHERE d.datname = current_database() "
      "AND d.datdba = (SELECT oid FROM pg_roles WHERE rolname = current_user) AND NOT EXISTS "
      "(SELECT 1 FROM pg_db_role_setting s, unnest(s.setconfig) setting WHERE s.setdatabase = "
      "d.oid AND s.setrole = 0 AND setting LIKE 'idle\\_in\\_transaction\\_session\\_timeout=%')");
  if (!database.empty()) {
    c.script("ALTER DATABASE " + database[0].text(0) +
             " SET idle_in_transaction_session_timeout = '" +
             std::to_string(kIdleTransactionSeconds) + "s'");
  }
}

}  // namespace

namespace {

// The folding ordav_api._key applies to each code point of a decomposed name beyond
// ASCII, as name_key() folds it (case_fold), for every code point it does not leave
// alone: data of this program's, made anew with its functions. Written in rows of a
// few hundred, so one statement's parameters stay few.
void fill_folds(sql::Connection& c) {
  c.script("DELETE FROM name_folds");
  constexpr std::size_t kRowsAStatement = 500;
  sql::Params batch;
  std::string values;
  const auto flush = [&] {
    if (batch.empty()) return;
    c.query("INSERT INTO name_folds (code_point, folded) VALUES " + values, batch);
    batch.clear();
    values.clear();
  };
  for (gunichar cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (!g_unichar_validate(cp) || !may_fold(cp)) continue;
    char utf8[8] = {};
    const std::string_view one(utf8, static_cast<std::size_t>(g_unichar_to_utf8(cp, utf8)));
    std::string folded = case_fold(one);
    if (folded == one) continue;
    values += values.empty() ? "(?, ?)" : ", (?, ?)";
    batch.emplace_back(static_cast<int64_t>(cp));
    batch.emplace_back(std::move(folded));
    if (batch.size() == 2 * kRowsAStatement) flush();
  }
  flush();
}

}  // namespace

StoreRoles role_names(std::string_view database, const StoreRoles& chosen) {
  std::string stem;
  const std::size_t longest_suffix = std::string_view("_desktop").size();
  if (plain_identifier(database) &&
      6 + database.size() + longest_suffix <= kRoleNameLimit) {  // "ordav_" + ...
    stem = "ordav_" + std::string(database);
  } else {
    std::string plain;
    for (const char c : database) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
      if (keep || (!plain.empty() && plain.back() != '_')) plain += keep ? lower : '_';
    }
    const std::size_t room = kRoleNameLimit - 6 - 9 - longest_suffix;  // "_" + 8 hex digits
    if (plain.size() > room) plain.resize(room);
    while (!plain.empty() && plain.back() == '_') plain.pop_back();
    stem = "ordav_" + plain + (plain.empty() ? "" : "_") + short_hash(database);
  }
  StoreRoles roles{stem + "_owner", stem + "_desktop", stem + "_admin"};
  if (!chosen.owner.empty()) roles.owner = chosen.owner;
  if (!chosen.desktop.empty()) roles.desktop = chosen.desktop;
  if (!chosen.admin.empty()) roles.admin = chosen.admin;
  check_chosen(roles.owner, "owner");
  check_chosen(roles.desktop, "desktop");
  check_chosen(roles.admin, "administration");
  if (roles.owner == roles.desktop || roles.owner == roles.admin || roles.desktop == roles.admin) {
    throw StoreError(Fault::BadInput,
                     "the store's owner, desktop and administration roles must "
                     "be three different roles");
  }
  return roles;
}

void install(sql::Connection& c, const StoreRoles& chosen, const std::string& display) {
  const sql::Rows who = c.query(
      "SELECT current_database(), current_schema(), current_user, r.rolsuper OR r.rolcreaterole "
      "FROM pg_roles r WHERE r.rolname = current_user");
  if (who.empty() || who[0].null(1)) {
    throw StoreError(Fault::Internal,
                     "security store " + display + ": no schema to hold the store (search_path)");
  }
  const std::string me = who[0].text(2);
  if (who[0].text(3) != "t") {
    throw StoreError(Fault::NotPermitted, "security store " + display +
                                              ": making the store's roles needs CREATEROLE, "
                                              "which the role \"" +
                                              me + "\" has not (a superuser gives it: ALTER ROLE " +
                                              me + " CREATEROLE)");
  }
  // The functions' schema and the roles are the database's: a second store in another
  // schema of it would share both with the first, so it is refused whole.
  const sql::Rows other = c.query(
      "SELECT coalesce((SELECT substring(s FROM '^search_path=(.*), pg_temp$') FROM pg_proc p, "
      "unnest(p.proconfig) s WHERE p.pronamespace = n.oid AND s LIKE 'search_path=%' LIMIT 1), "
      "'') FROM pg_namespace n WHERE n.nspname = ?",
      {std::string(kSchema)});
  if (!other.empty()) {
    throw StoreError(Fault::Conflict,
                     "security store " + display + ": the database holds a store already (" +
                         (other[0].text(0).empty() ? std::string("its functions' schema ") + kSchema
                                                   : "in the schema " + other[0].text(0)) +
                         "), and a database holds one store: make this one in a database of "
                         "its own");
  }
  const StoreRoles roles = role_names(who[0].text(0), chosen);
  if (roles.owner == me || roles.desktop == me || roles.admin == me) {
    throw StoreError(Fault::BadInput, "security store " + display + ": the role \"" + me +
                                          "\" that migrates the store cannot be one of its "
                                          "own roles, which cannot log in");
  }
  const sql::Rows q =
      c.query("SELECT quote_ident(?), quote_ident(?), quote_ident(?), quote_ident(?)",
              {who[0].text(1), roles.owner, roles.desktop, roles.admin});
  const Quoted quoted{q[0].text(0), q[0].text(1), q[0].text(2), q[0].text(3)};

  make_role(c, roles.owner, quoted.owner, display);
  make_role(c, roles.desktop, quoted.desktop, display);
  make_role(c, roles.admin, quoted.admin, display);
  // Whoever migrates holds the owner's rights from now on (init, migrations and
  // recover are theirs); administration may do whatever a desktop may.
  c.script("GRANT " + quoted.owner + " TO CURRENT_USER; GRANT " + quoted.desktop + " TO " +
           quoted.admin);

  // The tables become the owner's, and nobody else's to read or write: the desktop
  // and administration roles reach them only through the functions.
  std::string hand_over = "GRANT USAGE, CREATE ON SCHEMA " + quoted.tables + " TO " + quoted.owner +
                          "; REVOKE CREATE ON SCHEMA " + quoted.tables + " FROM PUBLIC;";
  for (const char* table : kTablesBefore9) {
    hand_over += " ALTER TABLE " + quoted.tables + "." + table + " OWNER TO " + quoted.owner + ";";
  }
  for (const char* function : kFunctionsBefore9) {
    hand_over +=
        " ALTER FUNCTION " + quoted.tables + "." + function + " OWNER TO " + quoted.owner + ";";
  }
  hand_over += " REVOKE ALL ON ALL TABLES IN SCHEMA " + quoted.tables + " FROM PUBLIC;" +
               " REVOKE ALL ON ALL SEQUENCES IN SCHEMA " + quoted.tables + " FROM PUBLIC;" +
               // Every function the owner makes from now on is nobody's to call until
               // granted; the migration's last sweep below holds that for every one.
               " ALTER DEFAULT PRIVILEGES FOR ROLE " + quoted.owner +
               " REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;" + " CREATE SCHEMA " + kSchema +
               " AUTHORIZATION " + quoted.owner + ";" + " REVOKE ALL ON SCHEMA " + kSchema +
               " FROM PUBLIC;" + " GRANT USAGE ON SCHEMA " + kSchema + " TO " + quoted.desktop +
               ";";
  c.script(hand_over);

  act_as_owner(c, quoted.owner, quoted.tables);
  run_files(c, quoted, false);
  for (const auto& [purpose, name] :
       {std::pair{"owner", &roles.owner}, std::pair{"desktop", &roles.desktop},
        std::pair{"admin", &roles.admin}}) {
    c.query("INSERT INTO store_roles (purpose, role_name) VALUES (?, ?)",
            {std::string(purpose), *name});
  }
}

std::string_view api_fingerprint() {
  static const std::string fingerprint = [] {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const auto add = [&state](std::string_view text) {
      // Each text ends in a NUL, which no SQL file holds, so no two sets of files
      // hash alike by moving text from one name or file to the next.
      crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
      const unsigned char end = 0;
      crypto_hash_sha256_update(&state, &end, 1);
    };
    for (const pg_files::File& file : pg_files::files()) {
      if (!is_api_file(file)) continue;
      add(file.name);
      add(file.text);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string hex;
    for (const unsigned char b : digest) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    return hex;
  }();
  return fingerprint;
}

ApiFound api_found(sql::Connection& c) {
  ApiFound found;
  // Functions from before they said which they are have no api_version(): the oldest.
  if (c.query(std::string("SELECT to_regprocedure('") + kSchema + ".api_version()') IS NULL")
          .at(0)
          .text(0) == "t") {
    return found;
  }
  const sql::Rows rows =
      c.query(std::string("SELECT revision, fingerprint FROM ") + kSchema + ".api_version()");
  if (rows.empty()) return found;
  found.revision = rows[0].integer(0);
  // The same revision with other files (a build between releases) is replaced as an
  // older one would be.
  if (found.revision > kApiRevision) {
    found.fit = ApiFit::Newer;
  } else if (found.revision == kApiRevision && rows[0].text(1) == api_fingerprint()) {
    found.fit = ApiFit::Current;
  }
  return found;
}

std::string newer_api_message(const std::string& display, int64_t revision) {
  return "security store " + display + ": its functions were made by a newer program (revision " +
         std::to_string(revision) + "; this program's are revision " +
         std::to_string(kApiRevision) + ")";
}

void install_api(sql::Connection& c, const std::string& display) {
  const ApiFound found = api_found(c);
  if (found.fit == ApiFit::Newer) {
    throw StoreError(Fault::NewerSchema, newer_api_message(display, found.revision));
  }
  const StoreRoles roles = recorded_roles(c);
  const sql::Rows q = c.query(
      "SELECT quote_ident(current_schema()), quote_ident(?), quote_ident(?), quote_ident(?)",
      {roles.owner, roles.desktop, roles.admin});
  const Quoted quoted{q[0].text(0), q[0].text(1), q[0].text(2), q[0].text(3)};
  prepare_server(c, roles.owner, quoted.owner, display);
  act_as_owner(c);

  // The schema's whole content goes, whatever an older program put there, and the
  // schema stays (with its grants: the owner may not make schemas). Names are read
  // whole before anything is dropped, as one drop may take others with it. CASCADE:
  // nothing of the store's depends on the functions, and an object a caller made on
  // them (a temporary view of a desktop's) must not hold the store's update back.
  c.script(std::string(R"SQL(
DO $empty$
DECLARE
  name text;
BEGIN
  FOREACH name IN ARRAY coalesce((SELECT array_agg(
      CASE p.prokind WHEN 'p' THEN 'PROCEDURE ' WHEN 'a' THEN 'AGGREGATE ' ELSE 'FUNCTION ' END
      || p.oid::regprocedure::text) FROM pg_proc p WHERE p.pronamespace = ')SQL") +
           kSchema + R"SQL('::regnamespace), '{}') LOOP
    EXECUTE 'DROP ' || name || ' CASCADE';
  END LOOP;
  FOREACH name IN ARRAY coalesce((SELECT array_agg(
      CASE c.relkind WHEN 'v' THEN 'VIEW ' WHEN 'm' THEN 'MATERIALIZED VIEW ' WHEN 'c' THEN 'TYPE '
        WHEN 'S' THEN 'SEQUENCE ' WHEN 'f' THEN 'FOREIGN TABLE ' ELSE 'TABLE ' END
      || 'IF EXISTS ' || c.oid::regclass::text) FROM pg_class c WHERE c.relnamespace = ')SQL" +
           kSchema + R"SQL('::regnamespace
      AND c.relkind IN ('r', 'p', 'v', 'm', 'c', 'S', 'f')), '{}') LOOP
    EXECUTE 'DROP ' || name || ' CASCADE';
  END LOOP;
  FOREACH name IN ARRAY coalesce((SELECT array_agg(
      CASE t.typtype WHEN 'd' THEN 'DOMAIN ' ELSE 'TYPE ' END || 'IF EXISTS ' ||
      t.oid::regtype::text)
      FROM pg_type t WHERE t.typnamespace = ')SQL" +
           kSchema + R"SQL('::regnamespace AND t.typelem = 0), '{}') LOOP
    EXECUTE 'DROP ' || name || ' CASCADE';
  END LOOP;
END $empty$)SQL");
  run_files(c, quoted, true);
  fill_folds(c);
  c.script(std::string("REVOKE ALL ON ALL FUNCTIONS IN SCHEMA ") + kSchema + " FROM PUBLIC");
  // A function that would run with the owner's rights over a search path a caller
  // can change, or that is not the owner's, is a fault of ours: the install fails.
  const sql::Rows loose = c.query(
      std::string("SELECT p.oid::regprocedure::text FROM pg_proc p WHERE p.pronamespace = '") +
          kSchema +
          "'::regnamespace AND (p.proowner <> (SELECT oid FROM pg_roles WHERE rolname = ?) OR "
          "CASE WHEN p.prosecdef THEN NOT EXISTS (SELECT 1 FROM unnest(p.proconfig) s "
          "WHERE s = 'search_path=' || ? || ', pg_temp') "
          // A helper that runs as its caller (so the planner may fold it into the
          // statement calling it) is plain SQL that only the owner may call: the
          // store's own functions, over their search path.
          "ELSE p.prolang <> (SELECT oid FROM pg_language WHERE lanname = 'sql') OR EXISTS "
          "(SELECT 1 FROM aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) g "
          "WHERE g.grantee <> p.proowner) END) ORDER BY 1",
      {roles.owner, quoted.tables});
  if (!loose.empty()) {
    throw StoreError(Fault::Internal, "security store " + display + ": the function " +
                                          loose[0].text(0) +
                                          " is neither SECURITY DEFINER, the owner's, with its "
                                          "search path the store's schema and pg_temp, nor a "
                                          "plain SQL helper only the owner may call");
  }
}

void act_as_owner(sql::Connection& c) {
  const sql::Rows owner = c.query(
      "SELECT quote_ident(role_name), quote_ident(current_schema()) FROM store_roles WHERE "
      "purpose = 'owner'");
  if (owner.empty()) {
    throw StoreError(Fault::Corrupt, "the store records no owner role");
  }
  act_as_owner(c, owner[0].text(0), owner[0].text(1));
}

StoreRoles recorded_roles(sql::Connection& c) {
  StoreRoles roles;
  for (const sql::Row& row : c.query("SELECT purpose, role_name FROM store_roles")) {
    if (row.text(0) == "owner") roles.owner = row.text(1);
    if (row.text(0) == "desktop") roles.desktop = row.text(1);
    if (row.text(0) == "admin") roles.admin = row.text(1);
  }
  return roles;
}

}  // namespace sec::api_schema
