// The PostgreSQL store's listening connection when the connection itself goes wrong:
// a terminated backend and a backend that stops answering. Any such event means "may
// have changed": the session reads afresh or refuses, and never keeps answering from
// decisions a change made while it was not listening has overtaken.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "security/store.h"
#include "tests/security/support.h"

namespace {

// The owner's connection is closed once the store is made: the cases count the
// store's connections on the database.
class PgEvents : public sectest::PgStoreTest {
 protected:
  void fill() override {
    const sec::Actor a = sectest::tester();
    owner->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, a);
    owner->add_user({"ana", "", "contrasena-ana", false, false}, a);
    owner->set_rule({"CORVENA", sec::Subject::everyone(), "*", sec::Effect::Allow, {}}, a);
    owner.reset();
  }
  // Runs one statement on the store's database from outside the program; the first
  // cell of its first row.
  std::string outside(const std::string& sql) { return sectest::first_cell(place->address(), sql); }
  // The backend of the one store connection open on the database.
  int backend_of_the_reader() {
    const std::string pid = outside(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
        "application_name = 'ordav' AND pid <> pg_backend_pid()");
    return pid.empty() ? 0 : std::stoi(pid);
  }
  void deny_ana() {
    auto writer = sec::Store::open(place->address(), sectest::test_options());
    writer->set_rule({"CORVENA", sec::Subject::user("ana"), "Pelun:BrwLMT", sec::Effect::Deny, {}},
                     sectest::tester());
  }
  bool allowed(const sec::Decisions& d) {
    sec::Rights rights;
    return d.allows("Pelun:BrwLMT", rights);
  }
};

// Terminated while a change is made: the next look reconnects at once and says the
// store may have changed, so the deny made meanwhile is read, and nothing is refused.
TEST_F(PgEvents, ATerminatedConnectionIsMadeAgainAndReadAfresh) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto reader = sec::Store::open(place->address(), sectest::test_options());
    auto loaded = reader->load_decisions("ana", "CORVENA");
    ASSERT_TRUE(allowed(*loaded));
    const int pid = backend_of_the_reader();
    ASSERT_NE(pid, 0);
    EXPECT_EQ(outside("SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), "t");
    // Gone before the change is made: its end is on the reader's socket by then.
    for (int i = 0; i < 500 && backend_of_the_reader() == pid; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    deny_ana();
    bool changed = false;
    ASSERT_NO_THROW(changed = reader->maybe_changed(loaded->version()));
    EXPECT_TRUE(changed);
    loaded = reader->load_decisions("ana", "CORVENA");
    EXPECT_FALSE(allowed(*loaded));
    outside("DELETE FROM rules WHERE subject_kind = 'user'");
  }
}

// A backend that stops answering (its process stopped: a silent partition): past
// the time a silent channel is trusted, the look does not say "unchanged"; it fails
// as unreachable, and once the server answers again the change made meanwhile is read.
TEST_F(PgEvents, ASilentConnectionIsNotTrustedPastItsBound) {
  auto reader = sec::Store::open(place->address(), sectest::test_options());
  auto loaded = reader->load_decisions("ana", "CORVENA");
  const int pid = backend_of_the_reader();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  deny_ana();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto asked = std::chrono::steady_clock::now();
  bool said_unchanged = false;
  try {
    said_unchanged = !reader->maybe_changed(loaded->version());
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Unreachable) << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - asked;
  kill(pid, SIGCONT);
  EXPECT_FALSE(said_unchanged);
  EXPECT_LT(waited, std::chrono::seconds(4));
  bool changed = false;
  ASSERT_NO_THROW(changed = reader->maybe_changed(loaded->version()));
  EXPECT_TRUE(changed);
  EXPECT_FALSE(allowed(*reader->load_decisions("ana", "CORVENA")));
}

}  // namespace
