// A client of a PostgreSQL store speaking SQL to it directly, past the library, as any
// program holding a desktop's login could: every attack an office's own desktops (or
// a role that may merely connect) could try is refused by the server, and the store's
// export is the same byte for byte afterwards.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "security/api_schema.h"
#include "security/api_store.h"
#include "security/audit.h"
#include "security/store.h"
#include "security/transfer.h"
#include "tests/security/support.h"

namespace {

// A connection as one of the store's roles; whether it may connect at all is the
// test's to check.
struct Connection {
  explicit Connection(const std::string& address) : link(address, true), conn(link.conn()) {}

  // Runs `sql` with `params` ($1, $2...) and returns its SQLSTATE ("" when it
  // succeeded); any transaction it left open is rolled back.
  std::string run(const std::string& sql, const std::vector<std::string>& params = {}) {
    const auto answer = link.run(sql, {params.begin(), params.end()});
    last_error = answer.error;
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
    return answer.state;
  }
  // The one value `sql` answers, or "error: ..." (for setting up and checking).
  std::string value(const std::string& sql) {
    const auto cells = row(sql, {});
    return cells.empty() ? "error: " + last_error : cells[0];
  }
  // The cells of the one row `sql` answers, or none (last_error says why).
  std::vector<std::string> row(const std::string& sql, const std::vector<std::string>& params) {
    auto answer = link.run(sql, {params.begin(), params.end()});
    last_error = answer.error;
    if (answer.rows.size() != 1) return {};
    return std::move(answer.rows[0]);
  }

  sectest::PgLink link;
  PGconn* conn;
  std::string last_error;
};

// A sign-in through the store's own functions, made by hand as the library makes it,
// and what anyone watching the connection would have seen of it.
struct Exchange {
  std::string nonce, proof, outcome, token;
};
Exchange sign_in_by_hand(Connection& c, const std::string& name, const std::string& password) {
  Exchange e;
  const auto begun = c.row(
      "SELECT outcome, nonce, algorithm, memory_kib, passes, lanes, salt "
      "FROM ordav_api.begin_sign_in($1, 'CORVENA', 'attack-test')",
      {name});
  if (begun.size() != 7) return e;
  e.nonce = begun[1];
  e.proof = sectest::prove(begun, name, password, "CORVENA").proof;
  const auto done =
      c.row("SELECT outcome, token FROM ordav_api.finish_sign_in($1, $2, NULL, 'attack-test')",
            {e.nonce, e.proof});
  if (done.size() == 2) {
    e.outcome = done[0];
    e.token = done[1];
  }
  return e;
}

// The store as an office has it: the first administrator, a clerk of the group OPER
// who may use the panel but not the security definition window, and one rule each.
class Attacks : public sectest::PgStoreTest {
 protected:
  void fill() override {
    const sec::Actor actor = sectest::tester();
    owner->initialize({"admin", sectest::kAdminPassword, "ADM", "CORVENA", "Version 2.1"}, actor);
    owner->add_group({"OPER", "Operadores"}, actor);
    owner->add_user({"ana", "OPER", "clave-de-ana"}, actor);
    // A clerk whose password an administrator just set: she must choose her own first.
    owner->add_user({"luis", "OPER", "clave-provisional", false, false, true}, actor);
    owner->set_rule({"CORVENA", sec::Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow,
                     sec::Rights::from_digits("1110")},
                    actor);
    owner->set_rule({"CORVENA",
                     sec::Subject::group("OPER"),
                     std::string(sec::kDefinitionProcedure),
                     sec::Effect::Deny,
                     {}},
                    actor);
    const std::string desktop_login = place->login("desktop");
    desktop = std::make_unique<Connection>(desktop_login);
    other_desktop = std::make_unique<Connection>(desktop_login);
    stranger = std::make_unique<Connection>(place->login(""));
    ASSERT_EQ(PQstatus(desktop->conn), CONNECTION_OK) << PQerrorMessage(desktop->conn);
    ASSERT_EQ(PQstatus(stranger->conn), CONNECTION_OK) << PQerrorMessage(stranger->conn);
  }

  std::string exported() { return sec::transfer::to_json(owner->export_contents()); }

  std::unique_ptr<Connection> desktop, other_desktop, stranger;
};

constexpr const char* kRefused = "42501";  // insufficient privilege
// What the store's functions answer (their own class of SQLSTATE).
constexpr const char* kNotPermitted = "OR001";
constexpr const char* kNoSuchAttempt = "OR004";
constexpr const char* kSessionEnded = "OR005";

TEST_F(Attacks, EveryAttackOfAClientRoleIsRefusedAndTheStoreIsAsItWas) {
  // The clerk signs in on one desktop connection; what crossed it is captured. Another
  // of her sessions ends at sign-out.
  const Exchange clerk = sign_in_by_hand(*desktop, "ana", "clave-de-ana");
  ASSERT_EQ(clerk.outcome, "signed-in") << desktop->last_error;
  Connection ended(place->login("desktop"));
  const Exchange signed_out = sign_in_by_hand(ended, "ana", "clave-de-ana");
  ASSERT_EQ(signed_out.outcome, "signed-in") << ended.last_error;
  ASSERT_EQ(ended.run("SELECT ordav_api.sign_out($1, 'attack-test')", {signed_out.token}), "");
  // Whose password an administrator set reaches nothing but choosing a new one and
  // signing out: the session itself is good for those.
  Connection provisional(place->login("desktop"));
  const Exchange must_change = sign_in_by_hand(provisional, "luis", "clave-provisional");
  ASSERT_EQ(must_change.outcome, "signed-in") << provisional.last_error;
  ASSERT_EQ(provisional.row("SELECT must_change_password FROM ordav_api.own_user($1)",
                            {must_change.token}),
            std::vector<std::string>{"1"})
      << provisional.last_error;
  const std::string before = exported();
  const std::string forged_chain =
      "CREATE OR REPLACE FUNCTION ordav_audit_chain() RETURNS trigger LANGUAGE plpgsql "
      "AS $f$ BEGIN RETURN NEW; END $f$";
  struct Attack {
    const char* what;
    Connection* as;
    std::string sql;
    const char* refused_with;  // the SQLSTATE the server answers
    std::vector<std::string> params = {};
  } const attacks[] = {
      {"read the users", desktop.get(), "SELECT * FROM users", kRefused},
      {"read the verifiers", desktop.get(), "SELECT name, password_hash FROM users", kRefused},
      {"unlock an account", desktop.get(), "UPDATE users SET locked = 0, failed_attempts = 0",
       kRefused},
      {"copy a clerk's verifier onto the administrator", desktop.get(),
       "UPDATE users SET password_hash = (SELECT password_hash FROM users WHERE name = 'ana') "
       "WHERE name = 'admin'",
       kRefused},
      {"forge an audit entry dated 2020 by root", desktop.get(),
       "INSERT INTO audit (at, actor, origin, action) "
       "VALUES ('2020-01-01T00:00:00.000Z', 'root', 'ordav-admin', 'user-unlocked')",
       kRefused},
      {"rewrite the audit", desktop.get(), "UPDATE audit SET actor = 'root'", kRefused},
      {"delete from the audit", desktop.get(), "DELETE FROM audit", kRefused},
      {"truncate the audit", desktop.get(), "TRUNCATE audit", kRefused},
      {"disable the audit's triggers", desktop.get(), "ALTER TABLE audit DISABLE TRIGGER ALL",
       kRefused},
      {"drop the chain's trigger", desktop.get(), "DROP TRIGGER audit_chain ON audit", kRefused},
      {"replace the chain's function", desktop.get(), forged_chain, kRefused},
      {"replace it in the functions' schema", desktop.get(),
       "CREATE FUNCTION ordav_api.ordav_audit_chain() RETURNS trigger LANGUAGE plpgsql "
       "AS $f$ BEGIN RETURN NEW; END $f$",
       kRefused},
      {"draw the audit's next number", desktop.get(), "SELECT nextval('audit_id_seq')", kRefused},
      {"change the store's version", desktop.get(), "UPDATE store_info SET schema_version = 1",
       kRefused},
      {"take the writers' row", desktop.get(),
       "BEGIN; SELECT 1 FROM store_info WHERE id = 1 FOR UPDATE", kRefused},
      {"lock the users' table", desktop.get(), "BEGIN; LOCK TABLE users IN ACCESS EXCLUSIVE MODE",
       kRefused},
      {"act as the store's owner", desktop.get(),
       "SET ROLE " + sec::api_schema::role_names(place->database(), {}).owner, kRefused},
      {"join the administration role", desktop.get(),
       "GRANT " + sec::api_schema::role_names(place->database(), {}).admin + " TO CURRENT_USER",
       kRefused},
      {"read the sessions", desktop.get(), "SELECT * FROM sessions", kRefused},
      {"read the secret behind unknown names' salts", desktop.get(),
       "SELECT * FROM sign_in_settings", kRefused},
      {"read the attempts in flight", desktop.get(), "SELECT * FROM sign_in_attempts", kRefused},
      {"call the session check itself",
       desktop.get(),
       "SELECT ordav_api._session($1)",
       kRefused,
       {clerk.token}},
      {"use the clerk's token on another connection",
       other_desktop.get(),
       "SELECT * FROM ordav_api.session($1)",
       kSessionEnded,
       {clerk.token}},
      {"use a token after its sign-out",
       &ended,
       "SELECT * FROM ordav_api.session($1)",
       kSessionEnded,
       {signed_out.token}},
      {"replay the captured proof on its own connection",
       desktop.get(),
       "SELECT * FROM ordav_api.finish_sign_in($1, $2, NULL, 'replay')",
       kNoSuchAttempt,
       {clerk.nonce, clerk.proof}},
      {"replay the captured proof on another connection",
       other_desktop.get(),
       "SELECT * FROM ordav_api.finish_sign_in($1, $2, NULL, 'replay')",
       kNoSuchAttempt,
       {clerk.nonce, clerk.proof}},
      {"pass for the clerk's server process with views of its own of the server's processes",
       other_desktop.get(),
       "CREATE TEMP VIEW pg_stat_activity AS SELECT * FROM pg_catalog.pg_stat_activity "
       "WHERE pid = pg_backend_pid(); CREATE TEMP TABLE ordav_backend_mark (mark uuid); "
       "SELECT * FROM ordav_api.session('" +
           clerk.token + "')",
       kSessionEnded},
      {"save control security as the clerk, whom Kevo045 is refused",
       desktop.get(),
       "SELECT ordav_api.define_control_security($1, 'CORVENA', 'Pelun:BrwANS', true, 'OPER', "
       "ARRAY['?BUTTON1'], ARRAY['1'], ARRAY['0'], 'attack-test')",
       kNotPermitted,
       {clerk.token}},
      {"read the administrator's decisions as the clerk",
       desktop.get(),
       "SELECT * FROM ordav_api.decisions($1, 'admin', 'CORVENA')",
       kNotPermitted,
       {clerk.token}},
      {"append to the audit with the clerk's token on another connection",
       other_desktop.get(),
       "SELECT ordav_api.append_audit($1, ARRAY['user-unlocked'], ARRAY['admin'], ARRAY[''], "
       "ARRAY[''], 'forged')",
       kSessionEnded,
       {clerk.token}},
      {"unlock an account through the administration's function with the clerk's session",
       desktop.get(),
       "SELECT ordav_api.unlock_user($1, 'admin', 'attack-test')",
       kRefused,
       {clerk.token}},
      {"make the clerk an administrator through the administration's function",
       desktop.get(),
       "SELECT ordav_api.set_administrator($1, 'ana', true, 'attack-test')",
       kRefused,
       {clerk.token}},
      {"read its own decisions before choosing its own password",
       &provisional,
       "SELECT * FROM ordav_api.decisions($1, 'luis', 'CORVENA')",
       kNotPermitted,
       {must_change.token}},
      {"append to the audit before choosing its own password",
       &provisional,
       "SELECT ordav_api.append_audit($1, ARRAY['procedure-started'], ARRAY['CORVENA'], "
       "ARRAY['Ordav:TreeApp'], ARRAY[''], 'attack-test')",
       kNotPermitted,
       {must_change.token}},
      {"keep its preferences before choosing its own password",
       &provisional,
       "SELECT ordav_api.set_own_preferences($1, true, true, 'attack-test')",
       kNotPermitted,
       {must_change.token}},
      {"mark an option before choosing its own password",
       &provisional,
       "SELECT ordav_api.note_recent_option($1, 'luis', 'CORVENA', 'Pelun:BrwANS')",
       kNotPermitted,
       {must_change.token}},
      {"a stranger reads the users", stranger.get(), "SELECT * FROM users", kRefused},
      {"a stranger signs in", stranger.get(),
       "SELECT * FROM ordav_api.begin_sign_in('ana', 'CORVENA', 'stranger')", kRefused},
      {"a stranger calls the store's functions", stranger.get(), "SELECT ordav_api.store_version()",
       kRefused},
      {"a stranger takes the writers' row", stranger.get(),
       "BEGIN; SELECT 1 FROM store_info WHERE id = 1 FOR UPDATE", kRefused},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.what);
    EXPECT_EQ(a.as->run(a.sql, a.params), a.refused_with) << a.sql << ": " << a.as->last_error;
  }
  EXPECT_EQ(exported(), before);
}

// Any role that can connect may take advisory locks: harmless only while no writer
// waits on one. A stranger holding the lock writers once took turns on, and it and a
// desktop holding the first keys of both kinds besides, hold up no change and no
// sign-in.
TEST_F(Attacks, AdvisoryLocksAnyoneTakesHoldUpNoWriter) {
  EXPECT_EQ(stranger->value("SELECT pg_advisory_lock(7366193)"), "");
  EXPECT_EQ(stranger->value("SELECT count(pg_advisory_lock(k)) FROM generate_series(0, 63) k"),
            "64");
  EXPECT_EQ(desktop->value("SELECT count(pg_advisory_lock(k)) FROM generate_series(64, 127) k"),
            "64");
  EXPECT_EQ(
      desktop->value("SELECT count(pg_advisory_lock(7366193, k)) FROM generate_series(0, 63) k"),
      "64");
  owner->add_group({"VEN", "Ventas"}, sectest::tester());
  EXPECT_EQ(owner->sign_in("ana", "clave-de-ana", "CORVENA", sectest::tester()).outcome,
            sec::SignInOutcome::SignedIn);
  EXPECT_EQ(owner->list_groups().size(), 3u);
}

// Opens a transaction on `c` and calls a writer in it (an audit entry of the session's),
// which leaves the connection holding the writers' turn; "" or the SQLSTATE.
std::string take_the_turn_and_stay(Connection& c, const std::string& token) {
  PQclear(PQexec(c.conn, "BEGIN"));
  const auto held = c.link.run(
      "SELECT ordav_api.append_audit($1, ARRAY['procedure-started'], ARRAY['CORVENA'], "
      "ARRAY['Ordav:TreeApp'], ARRAY[''], 'holding the turn')",
      {token});
  c.last_error = held.error;
  return held.state;
}

// A desktop's connection that takes the writers' turn in a transaction of its own (a
// writer called after BEGIN), or the row of the one user everybody signs in as (the
// start of a sign-in), turns the store's bound on idling off and sits there. Every
// other sign-in would wait on it; the first writer that has waited the store's bound
// instead ends it, records that, and goes on.
TEST_F(Attacks, AClientIdleInATransactionHoldingARowStopsNobody) {
  const Exchange clerk = sign_in_by_hand(*desktop, "ana", "clave-de-ana");
  ASSERT_EQ(clerk.outcome, "signed-in") << desktop->last_error;
  const std::string held_turn = take_the_turn_and_stay(*desktop, clerk.token);
  ASSERT_EQ(held_turn, "") << desktop->last_error;
  Connection holding_ana(place->login("desktop"));
  PQclear(PQexec(holding_ana.conn, "BEGIN"));
  ASSERT_EQ(holding_ana.row("SELECT outcome FROM ordav_api.begin_sign_in('ana', 'CORVENA', "
                            "'holding her row')",
                            {}),
            std::vector<std::string>{"begun"})
      << holding_ana.last_error;
  for (Connection* holder : {desktop.get(), &holding_ana}) {
    PQclear(PQexec(holder->conn, "SET idle_in_transaction_session_timeout = 0"));
  }

  sec::OpenOptions options = sectest::test_options();
  options.access = sec::Access::Client;
  options.create = false;
  options.busy_timeout_ms = 5000;  // a desktop's own wait, as it is by default
  const auto other = sec::open_api_store(sec::parse_address(place->login("desktop")), options);
  EXPECT_EQ(other->sign_in("ana", "clave-de-ana", "CORVENA", {"ana", "attack-test"}).outcome,
            sec::SignInOutcome::SignedIn);

  EXPECT_NE(desktop->run("SELECT 1"), "") << "the idle holder of the turn was ended";
  EXPECT_NE(holding_ana.run("SELECT 1"), "") << "the idle holder of her row was ended";
  sec::AuditFilter ended;
  ended.action = sec::audit::kIdleClientEnded;
  const auto entries = owner->query_audit(ended);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_NE(e.detail.find("idle in its transaction"), std::string::npos) << e.detail;
  }
  sec::AuditFilter held_entry;
  held_entry.action = sec::audit::kProcedureStarted;
  EXPECT_TRUE(owner->query_audit(held_entry).empty()) << "what the ended holder wrote is undone";
  EXPECT_EQ(owner->find_user("ana")->failed_attempts, 0);
}

// A writer at work (an import, say) holds the turn as long as it needs: one that waits
// on it gives up when its own wait is over, and the one at work goes on.
TEST_F(Attacks, AWriterAtWorkIsWaitedForNotEnded) {
  const Exchange clerk = sign_in_by_hand(*desktop, "ana", "clave-de-ana");
  ASSERT_EQ(clerk.outcome, "signed-in") << desktop->last_error;
  const Exchange waiter = sign_in_by_hand(*other_desktop, "admin", sectest::kAdminPassword);
  ASSERT_EQ(waiter.outcome, "signed-in") << other_desktop->last_error;
  ASSERT_EQ(take_the_turn_and_stay(*desktop, clerk.token), "") << desktop->last_error;
  ASSERT_EQ(PQsendQuery(desktop->conn, "SELECT pg_sleep(3.5)"), 1);

  ASSERT_EQ(other_desktop->run("SET lock_timeout = 2500"), "");
  EXPECT_EQ(other_desktop->run("SELECT ordav_api.append_audit($1, ARRAY['procedure-started'], "
                               "ARRAY['CORVENA'], ARRAY['Ordav:TreeApp'], ARRAY[''], 'waiting')",
                               {waiter.token}),
            "55P03")
      << other_desktop->last_error;
  while (PGresult* r = PQgetResult(desktop->conn)) {
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << "the one at work was left to work";
    PQclear(r);
  }
  EXPECT_EQ(desktop->run("COMMIT"), "");
  sec::AuditFilter ended;
  ended.action = sec::audit::kIdleClientEnded;
  EXPECT_TRUE(owner->query_audit(ended).empty());
}

// Creating a store takes an advisory lock, there being no row of its own yet; a
// stranger holding it makes the creation give up within its wait, saying who holds it.
TEST(AttacksOnCreation, AStrangerHoldingTheCreationLockIsNamedNotWaitedForEver) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  sectest::Place place(sec::Backend::PostgreSQL);
  Connection stranger(place.login(""));
  ASSERT_EQ(stranger.value("SELECT pg_advisory_lock(7366193)"), "");
  const std::string pid = stranger.value("SELECT pg_backend_pid()");
  const sec::StoreError refused =
      sectest::error_of([&] { sec::Store::open(place.address(), sectest::test_options()); });
  EXPECT_EQ(refused.fault(), sec::Fault::Locked);
  EXPECT_NE(std::string(refused.what()).find("not created"), std::string::npos) << refused.what();
  EXPECT_NE(std::string(refused.what()).find("server process " + pid), std::string::npos)
      << refused.what();
  ASSERT_EQ(stranger.value("SELECT pg_advisory_unlock(7366193)"), "t");
  EXPECT_NO_THROW(sec::Store::open(place.address(), sectest::test_options()));
}

// A function reads the store's tables, whatever a caller has made of its own: a
// temporary table named like one of the store's is not what the function sees.
TEST_F(Attacks, ATemporaryTableCannotStandInForTheStoresOwn) {
  ASSERT_EQ(desktop->run("CREATE TEMP TABLE store_info (id integer, schema_version integer, "
                         "changes bigint); INSERT INTO store_info VALUES (1, 99, 0)"),
            "");
  EXPECT_EQ(desktop->value("SELECT ordav_api.store_version()"),
            std::to_string(sec::kSchemaVersion));
}

}  // namespace
