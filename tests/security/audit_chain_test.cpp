// The audit trail's hash chain on both back ends: what the program and the server
// append verifies; an entry changed, removed or forged behind the program's back (with
// the append-only trigger out of the way, as the tables' owner can) is named; a head
// kept outside the store catches a cut or rewritten tail; the migration from a store
// without the chain repairs what it must, chains every entry and records itself.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "security/audit.h"
#include "security/audit_chain.h"
#include "security/store.h"
#include "security/transfer.h"
#include "tests/security/support.h"

namespace {

// The documented canonical form and its hash, worked out by hand (Python's hashlib).
TEST(AuditChainForm, IsTheDocumentedTextAndItsSha256) {
  const sec::AuditEntry e{1,
                          "2026-12-22T18:40:00.123Z",
                          "root",
                          "ordav-admin",
                          "store-created",
                          "mar\xC3\xAD"
                          "a",
                          "CORVENA",
                          "",
                          "first administrator",
                          ""};
  EXPECT_EQ(sec::audit_chain::canonical(sec::audit_chain::kGenesis, e),
            std::string(sec::audit_chain::kGenesis) +
                "\n1:1\n24:2026-12-22T18:40:00.123Z\n4:root\n11:ordav-admin\n13:store-created\n"
                "6:mar\xC3\xAD"
                "a\n7:CORVENA\n0:\n19:first administrator\n");
  EXPECT_EQ(sec::audit_chain::hash(sec::audit_chain::kGenesis, e),
            "0572a476ad052b4dae3fb561959e31468ed48bba09163815cc01955cc8672f60");
  // Lengths keep fields apart: moving a character from one field to the next changes it.
  sec::AuditEntry moved = e;
  moved.actor = "roo";
  moved.origin = "tordav-admin";
  EXPECT_NE(sec::audit_chain::hash(sec::audit_chain::kGenesis, moved),
            sec::audit_chain::hash(sec::audit_chain::kGenesis, e));
}

// A store with a few entries of every origin: the first run, a change, a failed
// sign-in, a desktop's own entry.
std::unique_ptr<sec::Store> filled(const sectest::Place& place) {
  auto store = sec::Store::open(place.address(), sectest::test_options());
  const sec::Actor a = sectest::tester();
  store->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, a);
  store->add_group({"OPER", "Operadores"}, a);
  store->add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
  store->sign_in("ana", "contrasena-mala", "", a);
  store->append_audit({{0, "", "ana", "desktop@pc1", sec::audit::kProcedureStarted, "ana",
                        "CORVENA", "Pelun:BrwANS", "thread 3", ""}});
  return store;
}

// Raw SQL as the tables' owner would run it, past the program.
void raw(const sectest::Place& place, const std::string& statement) {
  ASSERT_EQ(sectest::raw_sql(place, statement), "");
}

// `statement` with the append-only triggers out of the way, as the owner can always
// put them.
std::string unguarded(sec::Backend backend, const std::string& statement) {
  if (backend == sec::Backend::SQLite) {
    return "DROP TRIGGER IF EXISTS audit_no_update; DROP TRIGGER IF EXISTS audit_no_delete; " +
           statement;
  }
  return "ALTER TABLE audit DISABLE TRIGGER audit_no_change; " + statement;
}

class AuditChain : public ::testing::TestWithParam<sec::Backend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(GetParam());
    place = std::make_unique<sectest::Place>(GetParam());
    store = filled(*place);
  }
  std::unique_ptr<sectest::Place> place;
  std::unique_ptr<sec::Store> store;
};

TEST_P(AuditChain, WhatTheStoreAppendsVerifiesAndTheHeadIsTheLatestEntry) {
  const auto trail = store->query_audit({});
  ASSERT_GE(trail.size(), 5u);
  const sec::AuditCheck check = store->verify_audit();
  EXPECT_TRUE(check.ok()) << check.why;
  EXPECT_EQ(check.entries, static_cast<int64_t>(trail.size()));
  const auto head = store->audit_head();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->id, trail.back().id);
  EXPECT_EQ(head->action, sec::audit::kProcedureStarted);
  EXPECT_TRUE(sec::audit_chain::is_hash(head->hash));
  // Each link is the documented hash of its entry after the one before: on PostgreSQL
  // the server computed them, and the program agrees.
  std::string previous(sec::audit_chain::kGenesis);
  for (const auto& e : trail) {
    EXPECT_EQ(e.hash, sec::audit_chain::hash(previous, e)) << e.id;
    previous = e.hash;
  }
  EXPECT_TRUE(store->verify_audit(head->hash).ok());
  EXPECT_TRUE(store->verify_audit(trail.front().hash).ok());  // the tail grew since: fine
  const sec::AuditCheck unknown = store->verify_audit(std::string(64, 'a'));
  EXPECT_FALSE(unknown.ok());
  EXPECT_FALSE(unknown.expected_found);
  EXPECT_FALSE(unknown.broken.has_value());
}

// Whatever a client says, the chain's id and hash are the store's: on PostgreSQL the
// server's trigger sets both, on SQLite the program does.
TEST_P(AuditChain, AnAppendedEntryCannotChooseItsLink) {
  store->append_audit({{999, "", "ana", "desktop@pc1", sec::audit::kSignOut, "ana", "CORVENA", "",
                        "", std::string(64, 'b')}});
  const auto head = store->audit_head();
  ASSERT_TRUE(head.has_value());
  EXPECT_NE(head->hash, std::string(64, 'b'));
  EXPECT_NE(head->id, 999);
  EXPECT_TRUE(store->verify_audit().ok());
}

TEST_P(AuditChain, AnEntryChangedBehindTheProgramsBackIsNamed) {
  const auto trail = store->query_audit({});
  const int64_t target = trail[2].id;
  raw(*place, unguarded(GetParam(), "UPDATE audit SET detail = 'nothing happened' WHERE id = " +
                                        std::to_string(target)));
  const sec::AuditCheck check = store->verify_audit();
  EXPECT_FALSE(check.ok());
  ASSERT_TRUE(check.broken.has_value());
  EXPECT_EQ(check.broken->id, target);
  EXPECT_EQ(check.broken->detail, "nothing happened");
  EXPECT_NE(check.why.find("does not match"), std::string::npos) << check.why;
}

TEST_P(AuditChain, RemovedCopiedOrRelabelledEntriesAreNamed) {
  const auto trail = store->query_audit({});
  const auto id = [&](std::size_t i) { return std::to_string(trail.at(i).id); };
  struct Case {
    const char* what;
    std::string statement;
    int64_t first_wrong;
  } const cases[] = {
      {"an entry removed from the middle", "DELETE FROM audit WHERE id = " + id(1), trail[2].id},
      {"a hash copied from the neighbour",
       "UPDATE audit SET hash = (SELECT a.hash FROM audit a WHERE a.id = " + id(3) +
           ") WHERE id = " + id(2),
       trail[2].id},
      {"an entry filed under another user",
       "UPDATE audit SET user_key = 'ADMIN' WHERE id = " + id(trail.size() - 1), trail.back().id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A store of its own for each case, made the same way, so its ids are the same.
    sectest::Place fresh(GetParam());
    auto copy = filled(fresh);
    ASSERT_EQ(copy->query_audit({}).size(), trail.size());
    raw(fresh, unguarded(GetParam(), c.statement));
    const sec::AuditCheck check = copy->verify_audit();
    ASSERT_TRUE(check.broken.has_value());
    EXPECT_EQ(check.broken->id, c.first_wrong);
  }
}

// A tail cut off, or the whole trail rewritten with fresh hashes by someone who knows
// the form, still chains: the head kept outside the store is what catches it.
TEST_P(AuditChain, AHeadKeptOutsideCatchesACutOrRewrittenTail) {
  const auto kept = store->audit_head();
  ASSERT_TRUE(kept.has_value());
  raw(*place, unguarded(GetParam(), "DELETE FROM audit WHERE id = " + std::to_string(kept->id)));
  EXPECT_TRUE(store->verify_audit().ok());  // what is left chains...
  const sec::AuditCheck cut = store->verify_audit(kept->hash);
  EXPECT_FALSE(cut.ok());  // ...but not up to the head kept outside
  EXPECT_FALSE(cut.expected_found);

  // Rewritten from its first entry on, every link recomputed.
  std::string statements;
  std::string previous(sec::audit_chain::kGenesis);
  for (sec::AuditEntry e : store->query_audit({})) {
    if (e.id == 1) e.detail = "another story";
    previous = sec::audit_chain::hash(previous, e);
    statements += "UPDATE audit SET detail = '" + e.detail + "', hash = '" + previous +
                  "' WHERE id = " + std::to_string(e.id) + "; ";
  }
  const auto before = store->audit_head();
  raw(*place, unguarded(GetParam(), statements));
  EXPECT_TRUE(store->verify_audit().ok());
  EXPECT_FALSE(store->verify_audit(before->hash).ok());
}

// Writers on many connections at once each extend the chain from the latest link.
TEST_P(AuditChain, ParallelWritersKeepOneChain) {
  constexpr int kWriters = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> writers;
  writers.reserve(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto options = sectest::test_options();
      options.busy_timeout_ms = 20000;
      auto mine = sec::Store::open(place->address(), options);
      for (int i = 0; i < kEach; ++i) {
        mine->append_audit(
            {{0, "", "ana", "desktop@pc" + std::to_string(w), sec::audit::kProcedureStarted, "ana",
              "CORVENA", "Pelun:BrwANS", std::to_string(i), ""}});
      }
    });
  }
  for (auto& t : writers) t.join();
  const sec::AuditCheck check = store->verify_audit();
  EXPECT_TRUE(check.ok()) << (check.broken ? std::to_string(check.broken->id) : "") << check.why;
}

// A store made before the chain: the migration escapes the bytes of entries that are
// not UTF-8 (SQLite kept what it was given), chains every entry, records itself, and
// the store exports again.
TEST_P(AuditChain, TheMigrationRepairsChainsAndRecordsItself) {
  store.reset();
  std::string undo =
      sectest::undo_audit_chain(GetParam()) + "UPDATE store_info SET schema_version = 5; ";
  if (GetParam() == sec::Backend::SQLite) {
    // A Latin-1 name, as a sign-in typed it before the store refused such bytes.
    undo +=
        "DROP TRIGGER audit_no_update; UPDATE audit SET user_name = CAST(x'4A6F73E9' AS "
        "TEXT), detail = CAST(x'636166E9' AS TEXT) WHERE id = 4; "
        "CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit BEGIN SELECT RAISE(ABORT, "
        "'the audit trail is append-only'); END;";
  }
  raw(*place, undo);
  store = sec::Store::open(place->address(), sectest::test_options());
  const auto trail = store->query_audit({});
  ASSERT_EQ(trail.size(), 6u);
  const sec::AuditEntry& record = trail.back();
  EXPECT_EQ(record.action, sec::audit::kAuditChained);
  EXPECT_NE(record.detail.find("(5 entries before this one)"), std::string::npos) << record.detail;
  if (GetParam() == sec::Backend::SQLite) {
    EXPECT_EQ(trail[3].user, "Jos\\xE9");
    EXPECT_EQ(trail[3].detail, "caf\\xE9");
    EXPECT_NE(record.detail.find("1 entries first had their bytes that were not UTF-8 escaped (4)"),
              std::string::npos)
        << record.detail;
  }
  const sec::AuditCheck check = store->verify_audit();
  EXPECT_TRUE(check.ok()) << check.why;
  EXPECT_EQ(check.entries, 6);
  EXPECT_NO_THROW(sec::transfer::to_json(store->export_contents()));
  // Once: opening again migrates nothing and records nothing.
  store = sec::Store::open(place->address(), sectest::test_options());
  EXPECT_EQ(store->query_audit({}).size(), 6u);
  // What is written now links on from what the migrations chained.
  store->append_audit({{0, "", "ana", "desktop@pc1", sec::audit::kProcedureStarted, "ana",
                        "CORVENA", "Pelun:BrwANS", "thread 1", ""}});
  EXPECT_TRUE(store->verify_audit().ok());
  EXPECT_EQ(store->verify_audit().entries, 7);
}

ORDAV_BOTH_BACKENDS(AuditChain);

}  // namespace
