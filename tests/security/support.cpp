/*
 * Gives the store's tests their ground: databases of their own on SQLite or PostgreSQL, raw SQL
 * that goes round the store, and stores already filled with known users. A Place makes its
 * database when built and removes it when destroyed, and the fixtures build a Place first, then
 * open stores on its address. The raw helpers report failures in one form for both backends, so a
 * test need not know which library answered. Databases and roles are made through a separate
 * administrative connection, and the client side of a sign-in can be computed here without a
 * store.
 */
#include "tests/security/support.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "security/api_schema.h"
#include "security/audit.h"
#include "security/password.h"

namespace sectest {

// A connection that fails still leaves a handle, which the destructor must release. The failure is
// recorded only when may_fail is false, and without throwing, so the test goes on with a link that
// answers each run with an error.
PgLink::PgLink(const std::string& address, bool may_fail) : conn_(PQconnectdb(address.c_str())) {
  if (!may_fail) {
    EXPECT_TRUE(connected()) << PQerrorMessage(conn_);
  }
}

PgLink::~PgLink() { PQfinish(conn_); }

bool PgLink::connected() const { return PQstatus(conn_) == CONNECTION_OK; }

// An empty state in the answer means success. Without parameters the text may hold several
// statements, of which the last one's result is returned; with parameters PostgreSQL accepts a
// single statement. A parameter without a value is sent as SQL NULL.
PgLink::Answer PgLink::run(const std::string& sql,
                           const std::vector<std::optional<std::string>>& params) {
  PGresult* result = nullptr;
  if (params.empty()) {
    result = PQexec(conn_, sql.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0);
  }
  Answer answer;
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(result); ++i) {
      auto& row = answer.rows.emplace_back();
      // PQgetvalue gives an empty string for NULL, so a NULL cell and an empty one look the same
      // to the caller.
      for (int c = 0; c < PQnfields(result); ++c) row.emplace_back(PQgetvalue(result, i, c));
    }
  } else if (status != PGRES_COMMAND_OK) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    answer.state = state != nullptr ? state : "no state";
    answer.error = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
  }
  PQclear(result);
  return answer;
}

// Empty cells keep their place: "a", "" and "b" become "a||b".
std::string joined(const std::vector<std::string>& cells) {
  std::string row;
  for (std::size_t c = 0; c < cells.size(); ++c) row += (c ? "|" : "") + cells[c];
  return row;
}

// An empty answer means there is no cluster to use: the record is missing or empty, or its folder
// no longer holds the socket for port 5432.
std::string pg_socket_dir() {
  std::ifstream record(ORDAV_PG_RECORD);
  std::string dir;
  std::getline(record, dir);
  if (dir.empty() || !std::filesystem::exists(dir + "/.s.PGSQL.5432")) return "";
  return dir;
}

// All fields stay empty unless the cluster runs and has written down a TLS address, so an empty
// address tells the caller there is nothing to test.
PgTls pg_tls() {
  const std::string dir = pg_socket_dir();
  if (dir.empty()) return {};
  std::ifstream in(dir + "/tls/address");
  PgTls tls;
  std::getline(in, tls.address);
  if (tls.address.empty()) return {};
  tls.ca = dir + "/tls/ca.crt";
  tls.other_ca = dir + "/tls/other-ca.crt";
  return tls;
}

// Connects to the postgres database, because a database cannot be dropped from a connection to
// itself. Statements sent together run as one transaction, so CREATE DATABASE and DROP DATABASE,
// which refuse to run inside one, must each be sent alone.
void pg_admin(const std::string& statement) {
  const std::string conninfo = "host=" + pg_socket_dir() + " dbname=postgres user=ordav";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string why = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("test cluster: " + why);
  }
  PGresult* result = PQexec(conn, statement.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // Copied now because the message belongs to the result and goes with PQclear.
  const std::string why = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(conn);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("test cluster: " + why);
  }
}

std::string raw_sql(const Place& place, const std::string& statements) {
  return raw_sql(place.backend(), place.address(), statements);
}

// Returns the error message, or an empty string when the statements ran. Failing is a normal
// answer here, so a test can check that the database itself refuses something; for the same reason
// the PostgreSQL link is allowed to fail.
std::string raw_sql(sec::Backend backend, const std::string& address,
                    const std::string& statements) {
  if (backend == sec::Backend::SQLite) {
    sqlite3* db = nullptr;
    std::string why;
    if (sqlite3_open(address.c_str(), &db) != SQLITE_OK) {
      why = sqlite3_errmsg(db);
    } else {
      // A store open on the same file may hold the lock, so wait up to five seconds before
      // reporting it busy.
      sqlite3_busy_timeout(db, 5000);
      char* error = nullptr;
      if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        why = error != nullptr ? error : "failed";
      }
      sqlite3_free(error);
    }
    // Also needed after a failed open, since SQLite usually hands back a handle even then.
    sqlite3_close(db);
    return why;
  }
  PgLink link(address, true);
  return link.run(statements).error;
}

// Rows read alike on both backends: cells joined by "|", with NULL as an empty cell. Unlike
// raw_sql, a query that fails is a test failure, and the rows come back empty.
std::vector<std::string> raw_rows(const Place& place, const std::string& query) {
  std::vector<std::string> out;
  if (place.backend() == sec::Backend::SQLite) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open(place.address().c_str(), &db) != SQLITE_OK ||
        sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << query << ": " << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          const auto* text = sqlite3_column_text(statement, c);
          row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        out.push_back(row);
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
  }
  PgLink link(place.address());
  const PgLink::Answer answer = link.run(query);
  if (!answer.state.empty()) ADD_FAILURE() << query << ": " << answer.error;
  for (const auto& row : answer.rows) out.push_back(joined(row));
  return out;
}

Place::Place(sec::Backend backend) : backend_(backend) {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once and the counter separates places within
  // one: process 4242 makes ordav_test_4242_0, then ordav_test_4242_1.
  const std::string unique = std::to_string(::getpid()) + "_" + std::to_string(counter++);
  if (backend == sec::Backend::SQLite) {
    const char* base = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/ordav-store-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so the pattern is the real folder
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    address_ = folder_ + "/security.db";
  } else {
    database_ = "ordav_test_" + unique;
    pg_admin("CREATE DATABASE " + database_);
    address_ = "host=" + pg_socket_dir() + " dbname=" + database_ + " user=ordav";
  }
}

// Makes a login role and returns an address that connects as it. Any value but "desktop" or
// "admin" gives a role that belongs to neither. The store's roles must already exist for a
// membership to be granted.
std::string Place::login(const std::string& member_of) {
  const sec::StoreRoles roles = sec::api_schema::role_names(database_, {});
  const std::string role = database_ + "_login_" + std::to_string(logins_.size());
  std::string statement = "CREATE ROLE " + role + " LOGIN";
  if (member_of == "desktop") statement += " IN ROLE " + roles.desktop;
  if (member_of == "admin") statement += " IN ROLE " + roles.admin;
  pg_admin(statement);
  // Roles outlive the database, so each is remembered for the destructor to drop.
  logins_.push_back(role);
  return "host=" + pg_socket_dir() + " dbname=" + database_ + " user=" + role;
}

Place::~Place() {
  // A destructor must not throw, so a failed cleanup is passed over in silence.
  try {
    if (backend_ == sec::Backend::SQLite) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    } else {
      // FORCE ends connections still open, which would otherwise block the drop. The database goes
      // before the roles because PostgreSQL refuses to drop a role that still owns something.
      pg_admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
      // Roles are the cluster's: the store's own, and the logins made for it, go with
      // its database.
      const sec::StoreRoles roles = sec::api_schema::role_names(database_, {});
      std::string drop;
      for (const std::string& role : logins_) drop += "DROP ROLE IF EXISTS " + role + "; ";
      drop += "DROP ROLE IF EXISTS " + roles.admin + ", " + roles.desktop + ", " + roles.owner;
      pg_admin(drop);
    }
  } catch (...) {
  }
}

std::string undo_version_9(sec::Backend backend) {
  // Version 11 changed keys beyond ASCII alone (the tests' stores have none) and made
  // the server's table of folds; version 10 added a column. On SQLite version 9
  // changed no table of version 8: it converted the stored hashes.
  std::string version_10 = "ALTER TABLE users DROP COLUMN must_change_password; ";
  if (backend == sec::Backend::SQLite) return version_10;
  return version_10 +
         "DROP TABLE name_folds; DROP SCHEMA ordav_api CASCADE; DROP TABLE store_roles; " +
         "DROP TABLE sessions, sign_in_attempts, sign_in_settings; ";
}

// Starts with the newer changes, so the schema is taken back from the latest version downwards. On
// SQLite the append-only trigger is put back after the column goes, leaving the older store still
// refusing updates. On PostgreSQL the trigger goes before the function it calls, which could not
// be dropped while in use.
std::string undo_audit_chain(sec::Backend backend) {
  const std::string after = undo_version_9(backend);
  if (backend == sec::Backend::SQLite) {
    return after +
           "DROP TRIGGER audit_no_update; ALTER TABLE audit DROP COLUMN hash; "
           "CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit "
           "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END; ";
  }
  return after +
         "DROP TRIGGER audit_chain ON audit; DROP FUNCTION ordav_audit_chain(); "
         "DROP FUNCTION ordav_audit_hash(text, bigint, text, text, text, text, text, text, text, "
         "text); DROP FUNCTION ordav_audit_field(text); ALTER TABLE audit DROP COLUMN hash; ";
}

// The origin a test should expect in the audit: "desktop@pc1" stays so on SQLite and becomes
// "ordav desktop@pc1" on PostgreSQL.
std::string client_origin(sec::Backend backend, const std::string& given) {
  return backend == sec::Backend::PostgreSQL ? "ordav " + given : given;
}

// The minimal cost hashes with m=8,t=1 where the standard one takes m=65536,t=3, which keeps tests
// with many sign-ins quick.
sec::OpenOptions test_options() {
  sec::OpenOptions options;
  options.create = true;
  options.password_cost = sec::PasswordCost::Minimal;
  options.busy_timeout_ms = 300;
  return options;
}

sec::OpenOptions client_options() {
  sec::OpenOptions options = test_options();
  options.access = sec::Access::Client;
  return options;
}

// Failure to connect, a failed query, no rows and an empty or NULL cell all give an empty string.
std::string first_cell(const std::string& address, const std::string& sql) {
  PgLink link(address, true);
  const PgLink::Answer answer = link.run(sql);
  return answer.rows.empty() || answer.rows[0].empty() ? "" : answer.rows[0][0];
}

sec::Actor tester() { return {"tester", "store-tests"}; }

std::unique_ptr<sec::Store> open_first_store(const Place& place) {
  auto store = sec::Store::open(place.address(), test_options());
  const sec::Actor a = tester();
  store->initialize({"admin", kAdminPassword, "ADM", "CORVENA", "Version 2.1"}, a);
  store->add_group({"OPER", "Operadores"}, a);
  return store;
}

void PlaceTest::SetUp() {
  SKIP_WITHOUT(GetParam());
  place = std::make_unique<Place>(GetParam());
}

std::unique_ptr<sec::Store> PlaceTest::new_store(const std::string& application) const {
  auto store = sec::Store::open(place->address(), test_options());
  store->initialize({"admin", kAdminPassword, "ADM", application, "2.1"}, tester());
  return store;
}

// The store is opened but not initialized when fill runs, so a test that needs users must
// initialize it there.
void PgStoreTest::SetUp() {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  place = std::make_unique<Place>(sec::Backend::PostgreSQL);
  owner = sec::Store::open(place->address(), test_options());
  fill();
}

// Does the client's half of a sign-in from the row that began it: cell 1 goes into the signed
// message, cells 2 to 5 give the hash parameters and cell 6 the salt in base64. The proof and the
// server key both come from the salted password, so neither holds the password itself. A row that
// is too short throws.
ClientProof prove(const std::vector<std::string>& begun, const std::string& name,
                  const std::string& password, const std::string& application) {
  sec::HashParameters p;
  p.argon2id = begun.at(2) == "argon2id";
  p.memory_kib = std::stoull(begun.at(3));
  p.passes = std::stoull(begun.at(4));
  p.lanes = std::stoull(begun.at(5));
  const std::string salted =
      sec::derive(sec::normal_password(password), sec::from_base64(begun.at(6)).value(), p);
  const std::string message = sec::auth_message(name, application, begun.at(1));
  return {sec::to_base64(sec::client_proof(salted, message)), sec::server_key_of(salted)};
}

// Every claim is one a client should not be believed on: a past time, another actor and another
// user. A test appends it and checks what the store recorded instead.
sec::AuditEntry forged_entry(const std::string& origin) {
  sec::AuditEntry forged;
  forged.at = "2020-01-01T00:00:00.000Z";
  forged.actor = "root";
  forged.origin = origin;
  forged.user = "admin";
  forged.action = sec::audit::kProcedureStarted;
  return forged;
}

// Wrong guesses start together, and the right password follows once ana's failures reach the
// threshold. With 10 guesses, numbers 0 to 8 are wrong and 9 is right. The callback runs on
// several threads at once, so it must not share unguarded state.
void guess_at_once(sec::Store& store, int guesses, const std::string& right,
                   const std::function<void(int, const std::string&)>& guess) {
  StartLine line;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(guesses));
  for (int i = 0; i < guesses - 1; ++i) {
    threads.emplace_back([&, i] {
      line.wait();
      guess(i, "guess-number-" + std::to_string(i));
    });
  }
  line.release();
  // The deadline keeps a count that never reaches the threshold from hanging the test; the right
  // password is then tried anyway.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (store.find_user("ana")->failed_attempts < sec::kLockoutThreshold &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  threads.emplace_back(guess, guesses - 1, right);
  for (auto& t : threads) t.join();
}

// Counts successful sign-ins and those failures whose detail speaks of a number "in a row".
// Refused attempts and other failures are left out.
std::size_t passwords_checked(sec::Store& store, const std::string& user) {
  std::size_t n = 0;
  for (const auto& e : store.query_audit({user, "", "", 0})) {
    if (e.action == sec::audit::kSignIn ||
        (e.action == sec::audit::kSignInFailed && e.detail.find("in a row") != std::string::npos))
      ++n;
  }
  return n;
}

// Passwords follow the pattern "contrasena-" and the name, which tests rely on to sign in. The
// clerks get their permission through the group, in every application, with no rule of their own.
void make_two_clerks(sec::Store& store) {
  const sec::Actor a = tester();
  store.initialize({"admin", kAdminPassword, "ADM", "CORVENA", ""}, a);
  store.add_group({"OPER", "Operadores"}, a);
  store.add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
  store.add_user({"beto", "OPER", "contrasena-beto", false, false}, a);
  store.set_rule({"*", sec::Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow, {}}, a);
}

// The hook runs last, so it can already use the application and the OPER group.
void StoreTest::SetUp() {
  SKIP_WITHOUT(GetParam());
  place = std::make_unique<Place>(GetParam());
  store = open_first_store(*place);
  fill(*store, tester());
}

std::unique_ptr<sec::Store> StoreTest::open_client() const {
  return sec::Store::open(place->address(), client_options());
}

// Only a StoreError is caught; any other exception reaches the test. If nothing is thrown, the
// failure is recorded and an Internal error returned, so the caller still has a value to compare.
sec::StoreError error_of(const std::function<void()>& act) {
  try {
    act();
  } catch (const sec::StoreError& e) {
    return e;
  }
  ADD_FAILURE() << "it was done";
  return sec::StoreError(sec::Fault::Internal, "");
}

sec::Fault StoreTest::fault_of(const std::function<void()>& act) { return error_of(act).fault(); }

const char* backend_name(sec::Backend backend) {
  return backend == sec::Backend::SQLite ? "SQLite" : "PostgreSQL";
}

}  // namespace sectest
