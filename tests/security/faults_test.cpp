// A store that cannot be trusted is refused with one message that names it and says
// why, and nothing is written to it: a missing, unreadable, corrupt, foreign or newer
// store; one locked past the timeout; a server that is down or refuses the login.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "security/errors.h"
#include "security/store.h"
#include "tests/common/files.h"
#include "tests/security/support.h"

namespace {

using testfiles::read_file;
using testfiles::write_file;

void sqlite_exec(const std::string& path, const std::string& sql) {
  ASSERT_EQ(sectest::raw_sql(sec::Backend::SQLite, path, sql), "");
}

// A real store with one user in it, closed again.
void make_store(const std::string& address) {
  auto store = sec::Store::open(address, sectest::test_options());
  store->initialize({"admin", sectest::kAdminPassword, "ADM", "CORVENA", ""}, sectest::tester());
}

// Opens without creating: the error, or none when the store opened.
std::optional<sec::StoreError> open_error(const std::string& address) {
  sec::OpenOptions options = sectest::test_options();
  options.create = false;
  try {
    sec::Store::open(address, options);
  } catch (const sec::StoreError& e) {
    return e;
  }
  return std::nullopt;
}

// The error of opening without creating, or a failure of the test.
sec::StoreError refusal(const std::string& address) {
  if (auto e = open_error(address)) return *e;
  ADD_FAILURE() << address << " was opened";
  return sec::StoreError(sec::Fault::Internal, "");
}

// Opens without creating: "" when it opened, else the error's message.
std::string refusal_or_store(const std::string& address) {
  const auto e = open_error(address);
  return e ? e->what() : "";
}

// What a store of schema version 70 is refused with.
const std::string kNewer =
    "schema version 70; this program knows up to version " + std::to_string(sec::kSchemaVersion);

struct FileCase {
  const char* name;
  std::function<void(const std::string& path)> prepare;  // makes the bad store at path
  sec::Fault fault;
  std::string reason;  // a part of the message
};

// Makes a store at the path whose schema version reads `version`, as it is written.
std::function<void(const std::string&)> of_version(const std::string& version) {
  return [version](const std::string& p) {
    make_store(p);
    sqlite_exec(p, "UPDATE store_info SET schema_version = " + version);
  };
}

TEST(SQLiteFaults, EachBadStoreIsRefusedByNameAndLeftAsItWas) {
  const FileCase cases[] = {
      {"missing", [](const std::string&) {}, sec::Fault::Missing, "missing"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       sec::Fault::Unreadable, "unreadable"},
      {"not a database", [](const std::string& p) { write_file(p, std::string(8192, 'x')); },
       sec::Fault::Corrupt, "not a security store"},
      {"empty file", [](const std::string& p) { write_file(p, ""); }, sec::Fault::Missing,
       "holds no store yet"},
      {"another program's database",
       [](const std::string& p) { sqlite_exec(p, "CREATE TABLE nominas (id INTEGER)"); },
       sec::Fault::Corrupt, "not a security store"},
      {"newer schema", of_version("70"), sec::Fault::NewerSchema, kNewer},
      // Read whole: -1 once indexed the migrations before their start, and 2^32 + 1
      // wrapped to version 1.
      {"schema version -1", of_version("-1"), sec::Fault::Corrupt,
       "schema version -1; this program knows versions 1 to " +
           std::to_string(sec::kSchemaVersion)},
      {"schema version 2^32 + 1", of_version("4294967297"), sec::Fault::NewerSchema,
       "schema version 4294967297; this program knows up to version " +
           std::to_string(sec::kSchemaVersion)},
      {"schema version not a number", of_version("'1x'"), sec::Fault::Corrupt,
       "its schema version is \"1x\""},
      {"writable by everyone",
       [](const std::string& p) {
         make_store(p);
         std::filesystem::permissions(p, std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::add);
       },
       sec::Fault::Unreadable, "refused: every user of this machine may write to it (mode 0602)"},
      {"damaged",
       [](const std::string& p) {
         make_store(p);
         sqlite_exec(p, "PRAGMA wal_checkpoint(TRUNCATE)");
         std::string bytes = read_file(p);
         for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         write_file(p, bytes);
       },
       sec::Fault::Corrupt, ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    sectest::Place place(sec::Backend::SQLite);
    const std::string& path = place.address();
    c.prepare(path);
    const bool existed = std::filesystem::exists(path);
    const std::string before =
        existed && !std::filesystem::is_directory(path) ? read_file(path) : "";
    const sec::StoreError e = refusal(path);
    EXPECT_EQ(e.fault(), c.fault) << e.what();
    const std::string message = e.what();
    EXPECT_NE(message.find("security store " + path), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    // Nothing written: no file made, the bytes as they were.
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed && !std::filesystem::is_directory(path)) {
      EXPECT_TRUE(read_file(path) == before) << "the file was changed";
    }
    EXPECT_TRUE(sec::store_is_unusable(e.fault()));
  }
}

// A link planted where a new store is to be made (as anyone may in a shared folder) is
// refused, never followed; a store its owner reaches through a link still opens.
TEST(SQLiteFaults, ANewStoreIsNotCreatedThroughALink) {
  sectest::Place place(sec::Backend::SQLite);
  const std::string& path = place.address();
  const std::string elsewhere = place.folder() + "/elsewhere.db";
  std::filesystem::create_symlink(elsewhere, path);
  try {
    sec::Store::open(path, sectest::test_options());
    ADD_FAILURE() << "a store was created through a link";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Unreadable) << e.what();
    EXPECT_NE(
        std::string(e.what()).find("cannot be created (a link or another file took its place)"),
        std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere));

  std::filesystem::remove(path);
  make_store(elsewhere);
  EXPECT_EQ(std::filesystem::status(elsewhere).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(elsewhere, path);
  EXPECT_EQ(refusal_or_store(path), "");
}

// A rule whose stored effect or subject kind this program does not know (written by
// another tool past the table's checks) makes the store damaged: it is never read as
// an allow, nor as a rule for everyone.
TEST(SQLiteFaults, ARuleStoredWithAnUnknownSpellingIsRefusedNotGuessed) {
  struct Case {
    const char* column;
    const char* value;
  };
  for (const Case c : {Case{"effect", "view-only"}, Case{"subject_kind", "staff"}}) {
    // The rule is stored as an allow for everyone, then damaged.
    SCOPED_TRACE(c.column);
    sectest::Place place(sec::Backend::SQLite);
    make_store(place.address());
    {
      auto store = sec::Store::open(place.address(), sectest::test_options());
      store->add_user({"ana", "", "contrasena-ana", false, false}, sectest::tester());
      store->set_rule(
          {"*", sec::Subject::everyone(), "Pelun:BrwANS", sec::Effect::Allow, sec::Rights::all()},
          sectest::tester());
    }
    sqlite_exec(place.address(),
                std::string("PRAGMA ignore_check_constraints = ON; UPDATE rules SET ") + c.column +
                    " = '" + c.value + "' WHERE proc_key = 'PELUN:BRWANS'");
    auto store = sec::Store::open(place.address(), sectest::test_options());
    // Deciding from it refuses (a damaged store, or a rule that matches nobody)...
    try {
      const auto decisions = store->load_decisions("ana", "CORVENA");
      EXPECT_FALSE(decisions->decide("Pelun:BrwANS").allowed);
    } catch (const sec::StoreError& e) {
      EXPECT_EQ(e.fault(), sec::Fault::Corrupt) << e.what();
    }
    // ...and listing it names what is wrong.
    try {
      store->list_rules({});
      ADD_FAILURE() << "listed";
    } catch (const sec::StoreError& e) {
      EXPECT_EQ(e.fault(), sec::Fault::Corrupt) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
    }
  }
}

// Another writer holds the store: a change waits for the timeout, then fails whole.
TEST(SQLiteFaults, LockedPastTheTimeoutFailsTheChangeAndWritesNothing) {
  sectest::Place place(sec::Backend::SQLite);
  make_store(place.address());
  auto store = sec::Store::open(place.address(), sectest::test_options());
  const auto audit_before = store->query_audit({}).size();

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(place.address().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    store->add_group({"OPER", "Operadores"}, sectest::tester());
    ADD_FAILURE() << "wrote past another writer's lock";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Locked);
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  // A sign-in needs to write its audit entry and its failure count: refused whole too.
  EXPECT_THROW(store->sign_in("admin", "wrong-password", "", sectest::tester()), sec::StoreError);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_TRUE(store->list_groups().size() == 1);  // only ADM
  EXPECT_EQ(store->query_audit({}).size(), audit_before);
  EXPECT_EQ(store->find_user("admin")->failed_attempts, 0);
  store->add_group({"OPER", "Operadores"}, sectest::tester());  // and once free, it works
  EXPECT_EQ(store->list_groups().size(), 2u);
}

TEST(PostgreSQLFaults, DownRefusedOrMissingIsNamedWithoutThePassword) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  const std::string socket = sectest::pg_socket_dir();
  struct Case {
    std::string address;
    sec::Fault fault;
    const char* reason;
  } const cases[] = {
      {"host=" + socket + "/absent dbname=ordav user=ordav password=topsecret",
       sec::Fault::Unreachable, "does not answer"},
      {"postgresql://ordav:topsecret@/ordav?host=" + socket + "/absent", sec::Fault::Unreachable,
       "does not answer"},
      {"host=" + socket + " dbname=postgres user=no_such_role password=topsecret",
       sec::Fault::LoginRefused, "refused the login"},
      {"host=" + socket + " dbname=ordav_no_such_database user=ordav", sec::Fault::Missing,
       "no such database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const sec::StoreError e = refusal(c.address);
    EXPECT_EQ(e.fault(), c.fault) << e.what();
    const std::string message = e.what();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find("security store "), std::string::npos) << message;
    EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
  }
}

TEST(PostgreSQLFaults, NewerSchemaAndForeignTablesAreRefused) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  const struct {
    const char* version;
    sec::Fault fault;
    std::string reason;
  } versions[] = {
      {"70", sec::Fault::NewerSchema, kNewer},
      {"-1", sec::Fault::Corrupt,
       "schema version -1; this program knows versions 1 to " +
           std::to_string(sec::kSchemaVersion)},
      {"2147483647", sec::Fault::NewerSchema,
       "schema version 2147483647; this program knows up to version " +
           std::to_string(sec::kSchemaVersion)},
  };
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    sectest::Place place(sec::Backend::PostgreSQL);
    make_store(place.address());
    PGconn* c = PQconnectdb(place.address().c_str());
    PQclear(
        PQexec(c, (std::string("UPDATE store_info SET schema_version = ") + v.version).c_str()));
    PQfinish(c);
    const sec::StoreError e = refusal(place.address());
    EXPECT_EQ(e.fault(), v.fault);
    EXPECT_NE(std::string(e.what()).find(v.reason), std::string::npos) << e.what();
  }
  {
    sectest::Place place(sec::Backend::PostgreSQL);
    PGconn* c = PQconnectdb(place.address().c_str());
    PQclear(PQexec(c, "CREATE TABLE nominas (id integer)"));
    PQfinish(c);
    auto options = sectest::test_options();
    try {
      sec::Store::open(place.address(), options);
      ADD_FAILURE() << "a foreign schema was taken for a store";
    } catch (const sec::StoreError& e) {
      EXPECT_EQ(e.fault(), sec::Fault::Corrupt) << e.what();
    }
  }
}

TEST(PostgreSQLFaults, LockedPastTheTimeoutFailsTheChangeAndWritesNothing) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  sectest::Place place(sec::Backend::PostgreSQL);
  make_store(place.address());
  auto store = sec::Store::open(place.address(), sectest::test_options());
  const auto audit_before = store->query_audit({}).size();
  // Another writer in the middle of its change holds the writers' turn.
  PGconn* holder = PQconnectdb(place.address().c_str());
  PQclear(PQexec(holder, "BEGIN; SELECT 1 FROM store_info WHERE id = 1 FOR UPDATE"));
  try {
    store->add_group({"OPER", "Operadores"}, sectest::tester());
    ADD_FAILURE() << "wrote past another writer";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Locked) << e.what();
  }
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  EXPECT_EQ(store->list_groups().size(), 1u);
  EXPECT_EQ(store->query_audit({}).size(), audit_before);
  store->add_group({"OPER", "Operadores"}, sectest::tester());
  EXPECT_EQ(store->list_groups().size(), 2u);
}

// A role that may connect but has no right on the store cannot stop its writers: the
// advisory lock writers once took turns on is nobody's now, and the row they take
// turns on is out of its reach.
TEST(PostgreSQLFaults, AStrangerCannotHoldTheWritersTurn) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  sectest::Place place(sec::Backend::PostgreSQL);
  make_store(place.address());
  const std::string role = "stranger_" + place.database();
  sectest::pg_admin("CREATE ROLE " + role + " LOGIN");
  const std::string as_stranger =
      "host=" + sectest::pg_socket_dir() + " dbname=" + place.database() + " user=" + role;
  PGconn* stranger = PQconnectdb(as_stranger.c_str());
  ASSERT_EQ(PQstatus(stranger), CONNECTION_OK) << PQerrorMessage(stranger);
  PGresult* held = PQexec(stranger, "SELECT pg_advisory_lock(7366193)");
  EXPECT_EQ(PQresultStatus(held), PGRES_TUPLES_OK);
  PQclear(held);
  PGresult* row = PQexec(stranger, "BEGIN; SELECT 1 FROM store_info WHERE id = 1 FOR UPDATE");
  EXPECT_EQ(PQresultStatus(row), PGRES_FATAL_ERROR) << "the stranger took the writers' row";
  PQclear(row);

  auto store = sec::Store::open(place.address(), sectest::test_options());
  store->add_group({"OPER", "Operadores"}, sectest::tester());  // not kept waiting
  EXPECT_EQ(store->list_groups().size(), 2u);
  EXPECT_EQ(store->sign_in("admin", "contrasena-admin", "", sectest::tester()).outcome,
            sec::SignInOutcome::SignedIn);
  PQfinish(stranger);
  sectest::pg_admin("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
