// `audit head`, `audit verify` and `status` as an office uses them: the head printed and kept
// elsewhere, the trail verified later against it, an entry changed behind the tool's
// back named, on both back ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include "security/api_schema.h"
#include "security/store.h"
#include "tests/admin/admin_fixture.h"

namespace admin_test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

using AuditChainTool = AdminTool;

TEST_P(AuditChainTool, TheHeadKeptElsewhereVerifiesUntilTheTrailIsChanged) {
  Init();
  Must({"group", "add", "OPER", "Operadores"});
  // The trail: 1 store-created, 2 sign-in, 3 group-added, 4 the sign-in of `audit
  // head` itself, which is therefore the head it prints.
  const std::string head = Must({"audit", "head"});
  EXPECT_THAT(head, MatchesRegex("[0-9a-f]{64}\nentry 4 \\(.*sign-in by root from " +
                                 sectest::client_origin(GetParam(), "ordav-admin") + " .*\\)\n"));
  const std::string kept = head.substr(0, 64);
  Must({"group", "add", "AUD", "Auditores"});  // the trail grows past the head kept

  const std::string fine = Must({"audit", "verify", "--expect-head", kept});
  EXPECT_THAT(fine, HasSubstr("holds: 7 entries chained"));  // two more commands, signed in
  EXPECT_THAT(fine, HasSubstr("the head kept is in it"));

  // The owner of the tables rewrites entry 2, with the append-only trigger out of the way.
  const std::string rewrite = "UPDATE audit SET detail = 'OPER Otros' WHERE id = 2";
  if (backend() == Backend::SQLite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(address().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("DROP TRIGGER audit_no_update; " + rewrite).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  } else {
    PGconn* c = PQconnectdb(address().c_str());
    PGresult* r =
        PQexec(c, ("ALTER TABLE audit DISABLE TRIGGER audit_no_change; " + rewrite).c_str());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }
  const AdminRun broken = Admin({"audit", "verify", "--expect-head", kept});
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.err, HasSubstr("does not hold: entry 2 ("));
  EXPECT_THAT(broken.err, HasSubstr("does not fit the chain"));
  EXPECT_NE(Admin({"audit", "verify", "--expect-head", "not-a-hash"}).status, 0);
}

// `status` says which store it is, who owns it and how open its file is.
TEST_P(AuditChainTool, StatusShowsTheOwnerTheModeAndTheSchemaVersion) {
  Init();
  const std::string status = Must({"status"});
  EXPECT_THAT(status, HasSubstr("schema version " + std::to_string(sec::kSchemaVersion)));
  EXPECT_THAT(status, HasSubstr("audit head     "));
  if (backend() == Backend::SQLite) {
    EXPECT_THAT(status, HasSubstr("owner          " + OsUser() + " (the file's)"));
    EXPECT_THAT(status, HasSubstr("mode           0600 (its owner's alone)"));
  } else {
    // The tables are the owner role's, which no one logs in as.
    const std::string owner = sec::api_schema::role_names(place().database(), {}).owner;
    EXPECT_THAT(status, HasSubstr("owner          " + owner + " (the role that owns the tables)"));
    EXPECT_THAT(status, Not(HasSubstr("mode")));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, AuditChainTool,
                         ::testing::Values(Backend::SQLite, Backend::PostgreSQL), BackendTestName);

}  // namespace
}  // namespace admin_test
