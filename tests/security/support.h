// What the store's tests share: a fresh place for a store on either back end, the
// throwaway PostgreSQL cluster the test run started, and a store to work on.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "security/store.h"

using PGconn = struct pg_conn;  // libpq's, as libpq-fe.h names it

namespace sectest {

// One connection of the test's own to a PostgreSQL database, beside the library: for
// looking at what the store made and for calling its functions by hand. Unless told
// it may, a connection that fails fails the test; connected() says whether it failed.
class PgLink {
 public:
  explicit PgLink(const std::string& address, bool may_fail = false);
  ~PgLink();
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;

  bool connected() const;
  PGconn* conn() const { return conn_; }

  struct Answer {
    std::vector<std::vector<std::string>> rows;
    std::string state;  // "" when it worked, else the SQLSTATE ("no state" without one)
    std::string error;  // the server's message when it did not
  };
  // Runs `sql`; with `params` ($1, $2...: text, nullopt for NULL) as one statement,
  // without them as the server splits it.
  Answer run(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

 private:
  PGconn* conn_;
};

// A row's cells joined by "|", as raw_rows() gives them.
std::string joined(const std::vector<std::string>& cells);

// The folder of the running test cluster (its socket is there), or "" when the
// cluster is not running (the test is then skipped: under ctest the cluster's
// fixture failing already fails the run).
std::string pg_socket_dir();

// The cluster's TLS side: the loopback address it listens on, the authority that
// signed its certificate (for the name kTlsServerName) and one that signed nothing of
// it. Empty when the cluster is not running.
inline constexpr const char* kTlsServerName = "db.ordav.test";
struct PgTls {
  std::string address, ca, other_ca;
};
PgTls pg_tls();

// Runs one statement on the cluster's "postgres" database as the role ordav.
void pg_admin(const std::string& statement);

// A fresh, empty place for one store, removed with everything in it at the end: a
// temporary folder for SQLite, a new database for PostgreSQL.
class Place {
 public:
  explicit Place(sec::Backend backend);
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  sec::Backend backend() const { return backend_; }
  // The store's address: the SQLite file, or libpq keywords for the new database.
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }      // SQLite only
  const std::string& database() const { return database_; }  // PostgreSQL only

  // PostgreSQL: a new login role that is a member of the store's desktop role
  // ("desktop") or its administration role ("admin"), or of nothing ("" : a stranger
  // that may only connect), and the store's address as that role. The store must have
  // been made (its roles exist). Dropped, with the store's own roles, at the end.
  std::string login(const std::string& member_of);

 private:
  sec::Backend backend_;
  std::string folder_, database_, address_;
  std::vector<std::string> logins_;
};

// SQL that takes a store of the current version back to how version 8 left it, but
// for its password hashes (the caller writes those), and one that takes it back to
// how version 5 left it (no hash chain either), for tests of the migrations from
// older stores. They set no version: the caller does.
std::string undo_version_9(sec::Backend backend);
std::string undo_audit_chain(sec::Backend backend);

// Runs statements on the store at `place` (or at `address` on `backend`) beside the
// library, as another program with the store's own rights would; returns "" or the
// back end's error.
std::string raw_sql(const Place& place, const std::string& statements);
std::string raw_sql(sec::Backend backend, const std::string& address,
                    const std::string& statements);

// The rows a query gives on the store at `place`, read beside the library as
// raw_sql() writes: each row its cells joined by "|" (null as ""). Fails the test
// when the query fails.
std::vector<std::string> raw_rows(const Place& place, const std::string& query);

// The origin a client store records for `given`: on PostgreSQL the server puts the
// database role the client connected as (the tests' "ordav") before it, which no
// client chooses.
std::string client_origin(sec::Backend backend, const std::string& given);

// What `act` threw; a failure of the test when it threw nothing.
sec::StoreError error_of(const std::function<void()>& act);

// Options for tests: create the store, cheap hashes, a short busy timeout.
sec::OpenOptions test_options();
// The same for a store opened as a desktop opens one: it acts for whoever signs in.
sec::OpenOptions client_options();

// PostgreSQL: runs `sql` on the store's database at `address` beside the library, on a
// connection of its own; the first cell of the first row ("" for none or a failure).
std::string first_cell(const std::string& address, const std::string& sql);

// The actor the tests act as.
sec::Actor tester();

const char* backend_name(sec::Backend backend);

// Names the cases of a test run on both back ends.
struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<sec::Backend>& p) const {
    return backend_name(p.param);
  }
};
#define ORDAV_BOTH_BACKENDS(suite)                                                            \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                   \
                           ::testing::Values(sec::Backend::SQLite, sec::Backend::PostgreSQL), \
                           sectest::BackendName())

// The password of the administrator "admin" every StoreTest store starts with.
inline constexpr const char* kAdminPassword = "contrasena-admin";

// An owner store on `place`, initialised as every StoreTest store starts (below).
std::unique_ptr<sec::Store> open_first_store(const Place& place);

// A test of the store on each back end (the parameter): a fresh place and an owner
// store on it, initialised for the application CORVENA ("Version 2.1") with its first
// administrator "admin" of the group ADM, and the group OPER ("Operadores"); skipped
// on PostgreSQL when no cluster runs. A suite adds what its cases need in fill.
class StoreTest : public ::testing::TestWithParam<sec::Backend> {
 protected:
  void SetUp() final;
  virtual void fill(sec::Store& owner, const sec::Actor& actor) = 0;
  // Another store on the same place, as a desktop opens it: it acts only for whoever
  // signs in on it.
  std::unique_ptr<sec::Store> open_client() const;
  // Runs `act` and returns the fault it failed with, or fails the test.
  static sec::Fault fault_of(const std::function<void()>& act);

  std::unique_ptr<Place> place;
  std::unique_ptr<sec::Store> store;
};

// A test on each back end (the parameter) that makes its store itself, often as an
// older program left it: a fresh place; skipped on PostgreSQL when no cluster runs.
class PlaceTest : public ::testing::TestWithParam<sec::Backend> {
 protected:
  void SetUp() override;
  // A new store at the place, its first administrator "admin" (kAdminPassword) of the
  // group ADM for `application` (its version text "2.1"), for the case to fill.
  std::unique_ptr<sec::Store> new_store(const std::string& application = "CORVENA") const;

  std::unique_ptr<Place> place;
};

// A test of what the store does on PostgreSQL alone: a fresh database and an owner
// store on it, empty until the suite's fill() makes what its cases need; skipped when
// no cluster runs.
class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() final;
  virtual void fill() {}

  std::unique_ptr<Place> place;
  std::unique_ptr<sec::Store> owner;
};

// Makes an empty store one of two clerks' for the application CORVENA: its first
// administrator "admin" (kAdminPassword) of the group ADM, and "ana" and "beto" of the
// group OPER (each's password "contrasena-" and the name), whom a rule for every
// application lets open the panel.
void make_two_clerks(sec::Store& store);

// What a client makes of the row the store's begin_sign_in() answers (outcome, nonce,
// algorithm, memory_kib, passes, lanes, salt), as the library makes it: the proof
// that `password` gives over the nonce for `name` in `application`, and the key the
// server proves itself with.
struct ClientProof {
  std::string proof, server_key;
};
ClientProof prove(const std::vector<std::string>& begun, const std::string& name,
                  const std::string& password, const std::string& application);

// An audit entry from `origin` that claims what no desktop may: written in 2020, by
// "root", of "admin" starting a procedure; the store stamps its own time and the
// session's user over the claims.
sec::AuditEntry forged_entry(const std::string& origin);

// Threads that start together: each waits until the line is released.
struct StartLine {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Makes `guesses` sign-ins of "ana" at once, each through `guess(i, password)` on a
// thread of its own: the wrong passwords let go together, and `right` last, once
// they have taken the failed attempts there are (or after twenty seconds), as an
// attacker who wants the right one checked would time it; `store` reads the count.
void guess_at_once(sec::Store& store, int guesses, const std::string& right,
                   const std::function<void(int, const std::string&)>& guess);

// How many sign-ins of `user` had their password checked, by the audit trail: each
// check ends in a sign-in or in a failure counted in a row.
std::size_t passwords_checked(sec::Store& store, const std::string& user);

// Skips the running test when `backend` is PostgreSQL and no cluster runs.
#define SKIP_WITHOUT(backend)                                                      \
  do {                                                                             \
    if ((backend) == sec::Backend::PostgreSQL && sectest::pg_socket_dir().empty()) \
      GTEST_SKIP() << "no PostgreSQL test cluster is running";                     \
  } while (0)

}  // namespace sectest
