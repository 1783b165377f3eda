// Many writers, one store: no change is lost, a writer killed in the middle of its
// transaction leaves the store as it was, and a change committed by one program is
// seen by another - on PostgreSQL without the reader asking the server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <thread>
#include <vector>

#include "security/audit.h"
#include "security/audit_writer.h"
#include "security/fault_seam.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

class Writers : public ::testing::TestWithParam<sec::Backend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(GetParam());
    place = std::make_unique<sectest::Place>(GetParam());
    auto store = sec::Store::open(place->address(), sectest::test_options());
    store->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());
  }
  std::unique_ptr<sec::Store> open() {
    auto options = sectest::test_options();
    options.busy_timeout_ms = 20000;  // writers here wait their turn, they never give up
    return sec::Store::open(place->address(), options);
  }
  // Runs `child` in a process of its own; returns its wait status.
  template <class F>
  int in_child(F child) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        child();
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  std::unique_ptr<sectest::Place> place;
};

sec::AuditEntry refusal(int i) {
  sec::AuditEntry e;
  e.actor = "ana";
  e.origin = "desktop@test";
  e.action = sec::audit::kProcedureRefused;
  e.user = "ana";
  e.application = "CORVENA";
  e.procedure = "Pelun:BrwLMT" + std::to_string(i);
  return e;
}

// A desktop killed with SIGKILL: every entry its audit writer was given at least the
// writer's bound before the kill is in the store.
TEST_P(Writers, AKilledProcessLosesNoAuditEntryPostedBeforeTheBound) {
  constexpr int kEntries = 6;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto mine = open();
    sec::AuditWriter writer(*mine);
    for (int i = 0; i < kEntries; ++i) writer.post(refusal(i));
    const char done = 1;
    if (write(ready[1], &done, 1) != 1) _exit(3);
    for (;;) pause();  // answered; the user goes on, and the process is killed
  }
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  std::this_thread::sleep_for(sec::AuditWriter::kDurableWithin);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(open()->query_audit({"ana", sec::audit::kProcedureRefused, "", 0}).size(),
            std::size_t{kEntries});
}

// A store that refused a batch gets it once it is back, with nothing new posted and
// nobody flushing: within the bound.
TEST_P(Writers, ABatchTheStoreRefusedIsWrittenOnceItIsBackWithinTheBound) {
  auto store = open();
  sec::AuditWriter writer(*store);
  sec::fault_seam::inject(sec::Fault::Unreachable);
  for (int i = 0; i < 3; ++i) writer.post(refusal(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first try fails
  sec::fault_seam::clear();
  const auto deadline = std::chrono::steady_clock::now() + sec::AuditWriter::kDurableWithin;
  auto check = open();
  std::size_t written = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    written = check->query_audit({"ana", sec::audit::kProcedureRefused, "", 0}).size();
    if (written == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(written, 3u);
}

// Entries that follow one another closely are written in one transaction: the first
// one's commit does not run while the next are being caused.
TEST_P(Writers, EntriesPostedTogetherAreWrittenInOneTransaction) {
  constexpr int kEntries = 5;
  constexpr std::chrono::milliseconds kGather = sec::AuditWriter::kDurableWithin / 2;
  auto store = open();
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 5) << "this machine never posted " << kEntries << " entries in "
                        << kGather.count() << " ms";
    sec::AuditWriter writer(*store, kGather);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kEntries; ++i) writer.post(refusal(round * kEntries + i));
    // Only if all were posted inside the gathering must they share its transaction.
    if (std::chrono::steady_clock::now() - began >= kGather) continue;
    EXPECT_EQ(writer.flush(), "");
    EXPECT_EQ(writer.batches(), 1u);
    EXPECT_EQ(store->query_audit({"ana", sec::audit::kProcedureRefused, "", 0}).size(),
              std::size_t{kEntries} * (round + 1));
    return;
  }
}

// Whoever waits for the trail (a flush: sign-out, a window telling of a lost entry; the
// writer's end: closing the store) has it written at once, not after the gathering.
// A writer that waited it out would keep this test for an hour.
TEST_P(Writers, AFlushOrTheEndDoesNotWaitForTheGathering) {
  auto store = open();
  const std::chrono::milliseconds kHour = std::chrono::hours(1);
  struct Case {
    const char* name;
    bool by_flush;
  };
  int written = 0;
  for (const Case c : {Case{"flush", true}, Case{"end", false}}) {
    SCOPED_TRACE(c.name);
    {
      sec::AuditWriter writer(*store, kHour);
      writer.post(refusal(written++));
      if (c.by_flush) {
        EXPECT_EQ(writer.flush(), "");
        EXPECT_EQ(writer.batches(), 1u);
        writer.post(refusal(written++));  // a second gathering, ended by the end
      }
    }
    EXPECT_EQ(store->query_audit({"ana", sec::audit::kProcedureRefused, "", 0}).size(),
              std::size_t(written));
  }
}

TEST_P(Writers, TwoWritersAtOnceLoseNoChange) {
  constexpr int kEach = 25;
  auto a = open(), b = open();
  auto work = [](sec::Store& store, const char* prefix) {
    for (int i = 0; i < kEach; ++i) {
      const std::string code = prefix + std::to_string(i);
      store.add_group({code, ""}, sectest::tester());
      store.set_rule({"CORVENA", sec::Subject::group(code), "Pelun:*", sec::Effect::Allow, {}},
                     sectest::tester());
    }
  };
  std::thread first([&] { work(*a, "A"); });
  std::thread second([&] { work(*b, "B"); });
  first.join();
  second.join();
  auto check = open();
  EXPECT_EQ(check->list_groups().size(), 1u + 2 * kEach);
  EXPECT_EQ(check->list_rules({"CORVENA", std::nullopt, "Pelun:*"}).size(), 2u * kEach);
  EXPECT_EQ(check->query_audit({"", "group-added", "", 0}).size(), 2u * kEach);
}

TEST_P(Writers, FailuresCountedFromTwoDesktopsAddUp) {
  auto a = open(), b = open();
  std::thread first([&] { a->sign_in("admin", "wrong-1", "", sectest::tester()); });
  std::thread second([&] { b->sign_in("admin", "wrong-2", "", sectest::tester()); });
  first.join();
  second.join();
  EXPECT_EQ(open()->find_user("admin")->failed_attempts, 2);
}

TEST_P(Writers, AWriterKilledMidTransactionLeavesTheStoreAsItWas) {
  auto store = open();
  store->add_group({"OPER", "Operadores"}, sectest::tester());
  sec::Contents replacement = store->export_contents();
  for (int i = 0; i < 40; ++i) replacement.groups.push_back({"G" + std::to_string(i), ""});
  replacement.groups.erase(replacement.groups.begin());  // ADM gone... its admin too
  replacement.users.clear();
  replacement.rules.clear();
  // The import deletes, then inserts group after group; the process dies among them.
  for (const int dies_at : {3, 12, 30}) {
    SCOPED_TRACE(dies_at);
    const sec::Contents before = store->export_contents();
    const int status = in_child([&] {
      auto mine = open();
      sec::fault_seam::kill_after(dies_at);
      mine->import_contents(replacement, sectest::tester());
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was meant to die, status " << status;
    auto after = open();
    const sec::Contents now = after->export_contents();
    EXPECT_EQ(now.groups.size(), before.groups.size());
    EXPECT_EQ(now.users.size(), before.users.size());
    EXPECT_EQ(now.rules, before.rules);
    EXPECT_EQ(now.audit.size(), before.audit.size());
    // And the store still works for the next writer.
    after->add_group({"X" + std::to_string(dies_at), ""}, sectest::tester());
    after->revoke_rule("*", sec::Subject::group("X" + std::to_string(dies_at)), "*",
                       sectest::tester());
  }
}

TEST_P(Writers, AChangeByAnotherProgramIsSeenByTheNextLook) {
  auto reader = open();
  const auto first = reader->load_decisions("admin", "CORVENA");
  EXPECT_FALSE(reader->maybe_changed(first->version()));
  // Another process (a tool on another desk) denies the administrator one procedure.
  const int status = in_child([&] {
    open()->set_rule({"CORVENA", sec::Subject::user("admin"), "JORAP", sec::Effect::Deny, {}},
                     sectest::tester());
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A notification travels on its own; wait for it without asking the server.
  const uint64_t trips = reader->round_trips();
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = reader->maybe_changed(first->version());
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen);
  if (GetParam() == sec::Backend::PostgreSQL) {
    EXPECT_EQ(reader->round_trips(), trips);
  }
  const auto fresh = reader->load_decisions("admin", "CORVENA");
  EXPECT_GT(fresh->version(), first->version());
  EXPECT_FALSE(fresh->decide("JORAP").allowed);
  EXPECT_TRUE(first->decide("JORAP").allowed);  // what was loaded stays as it was
  EXPECT_FALSE(reader->maybe_changed(fresh->version()));
}

// Commit after commit by another connection, each seen by the next look; and a look
// that finds nothing asks the database nothing (SQLite compares the write-ahead log's
// header in shared memory, PostgreSQL reads the notifications already received).
TEST_P(Writers, EveryCommitElsewhereIsSeenAndAQuietLookAsksNothing) {
  auto reader = open();
  auto writer = open();
  auto loaded = reader->load_decisions("admin", "CORVENA");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const uint64_t trips = reader->round_trips();
    EXPECT_FALSE(reader->maybe_changed(loaded->version()));
    EXPECT_FALSE(reader->maybe_changed(loaded->version()));
    EXPECT_EQ(reader->round_trips(), trips);
    writer->add_group({"G" + std::to_string(i), ""}, sectest::tester());
    bool seen = false;
    for (int k = 0; k < 500 && !seen; ++k) {
      seen = reader->maybe_changed(loaded->version());
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen);
    loaded = reader->load_decisions("admin", "CORVENA");
  }
}

// A store's own commit (its audit batch) moves what the next look compares with; that
// look still asks nothing, and a commit made elsewhere before the store's own is seen.
TEST_P(Writers, AnOwnCommitKeepsTheNextLookQuietAndHidesNoCommitElsewhere) {
  auto reader = open();
  auto other = open();
  const auto loaded = reader->load_decisions("admin", "CORVENA");
  reader->append_audit({refusal(0)});
  const uint64_t trips = reader->round_trips();
  EXPECT_FALSE(reader->maybe_changed(loaded->version()));
  EXPECT_EQ(reader->round_trips(), trips);

  other->add_group({"G", ""}, sectest::tester());
  reader->append_audit({refusal(1)});
  bool seen = false;
  for (int k = 0; k < 500 && !seen; ++k) {
    seen = reader->maybe_changed(loaded->version());
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

TEST_P(Writers, AuditOnlyWritesDoNotCountAsChanges) {
  auto reader = open();
  const auto loaded = reader->load_decisions("admin", "CORVENA");
  auto other = open();
  other->sign_in("admin", "contrasena-admin", "", sectest::tester());
  other->record_start("admin", "CORVENA", "Pelun:BrwANS", 3, sectest::tester());
  EXPECT_EQ(reader->change_count(), loaded->version());
  EXPECT_FALSE(reader->maybe_changed(loaded->version()));
}

TEST_P(Writers, AStoreGoneAwayIsUnreachableUntilItComesBack) {
  auto store = open();
  const auto loaded = store->load_decisions("admin", "CORVENA");
  sec::fault_seam::inject(sec::Fault::Unreachable);
  try {
    store->maybe_changed(loaded->version());
    ADD_FAILURE() << "a lost store answered";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Unreachable);
    EXPECT_NE(std::string(e.what()).find("security store "), std::string::npos);
  }
  EXPECT_THROW(store->add_group({"OPER", ""}, sectest::tester()), sec::StoreError);
  sec::fault_seam::clear();
  store->add_group({"OPER", ""}, sectest::tester());
  EXPECT_EQ(store->list_groups().size(), 2u);
}

ORDAV_BOTH_BACKENDS(Writers);

}  // namespace
