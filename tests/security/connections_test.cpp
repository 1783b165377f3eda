// How a desktop reaches a PostgreSQL store across a network: over TLS with the server
// checked by the office's authority and by its name, and never kept waiting by a server
// that has gone silent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "security/errors.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

// One answer of the test cluster, asked as its superuser.
std::string cluster_says(const std::string& query) {
  const std::string conninfo = "host=" + sectest::pg_socket_dir() + " dbname=postgres user=ordav";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* result = PQexec(conn, query.c_str());
  std::string answer = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                           ? PQgetvalue(result, 0, 0)
                           : "error: " + std::string(PQerrorMessage(conn));
  PQclear(result);
  PQfinish(conn);
  return answer;
}

TEST(PgConnections, OverTlsTheServerMustProveItsAuthorityAndItsName) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  const sectest::PgTls tls = sectest::pg_tls();
  ASSERT_FALSE(tls.address.empty()) << "the test cluster has no TLS side";
  sectest::Place place(sec::Backend::PostgreSQL);
  sec::Store::open(place.address(), sectest::test_options())
      ->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());

  const std::string over_tcp =
      "hostaddr=" + tls.address + " dbname=" + place.database() + " user=ordav connect_timeout=5";
  const std::string office = std::string(" host=") + sectest::kTlsServerName +
                             " sslmode=verify-full sslrootcert=" + tls.ca;
  struct Case {
    const char* what;
    std::string address;
    bool opens;
    const char* why;  // what the refusal says, from libpq or the server
  } const cases[] = {
      {"the office's authority signed the certificate of the name asked for", over_tcp + office,
       true, ""},
      {"another authority",
       over_tcp + std::string(" host=") + sectest::kTlsServerName +
           " sslmode=verify-full sslrootcert=" + tls.other_ca,
       false, "certificate was not accepted"},
      {"another name",
       over_tcp + " host=db.elsewhere.test sslmode=verify-full sslrootcert=" + tls.ca, false,
       "does not match host name"},
      {"no TLS at all", over_tcp + " host=" + sectest::kTlsServerName + " sslmode=disable", false,
       "no encryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sec::OpenOptions options = sectest::test_options();
    options.create = false;
    try {
      auto store = sec::Store::open(c.address, options);
      ASSERT_TRUE(c.opens) << "opened " << store->address().display();
      EXPECT_EQ(store->sign_in("admin", "contrasena-admin", "", sectest::tester()).outcome,
                sec::SignInOutcome::SignedIn);
      // The server, not the client, says the store's own connection is the encrypted one.
      EXPECT_EQ(cluster_says("SELECT count(*) FROM pg_stat_ssl s JOIN pg_stat_activity a "
                             "USING (pid) WHERE s.ssl AND a.datname = '" +
                             place.database() + "'"),
                "1");
    } catch (const sec::StoreError& e) {
      ASSERT_FALSE(c.opens) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      EXPECT_NE(e.fault(), sec::Fault::Internal) << e.what();
    }
  }
}

// A server that takes the connection and then says nothing (its host frozen, a
// firewall swallowing the replies) is an error after the connect timeout, not a hang.
TEST(PgConnections, AServerThatNeverAnswersIsAnErrorWithinSeconds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the handshake; nobody answers
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const std::string address = "host=127.0.0.1 port=" + std::to_string(ntohs(at.sin_port)) +
                              " dbname=ordav user=ordav sslmode=disable";
  sec::OpenOptions options = sectest::test_options();
  options.busy_timeout_ms = 1000;
  const auto started = std::chrono::steady_clock::now();
  try {
    sec::Store::open(address, options);
    ADD_FAILURE() << "a silent server was taken for a store";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Unreachable) << e.what();
    EXPECT_NE(std::string(e.what()).find("does not answer"), std::string::npos) << e.what();
  }
  // The bound is libpq's connect timeout (2 s at least), once: nothing is asked again of
  // a server that said nothing. Generous against a loaded machine, far from a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  ::close(listener);
}

// A server process that stops answering in the middle of a session (a frozen host,
// a process stopped: its kernel still acknowledges, so keepalives never tell) is an
// error once the statement timeout and a grace have passed, not a hang; once it
// answers again the store connects anew and works.
TEST(PgConnections, AServerThatStopsMidSessionIsAnErrorNotAHang) {
  SKIP_WITHOUT(sec::Backend::PostgreSQL);
  sectest::Place place(sec::Backend::PostgreSQL);
  sec::OpenOptions options = sectest::test_options();
  options.statement_timeout_ms = 1000;
  auto store = sec::Store::open(place.address(), options);
  store->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", ""}, sectest::tester());
  const int backend = std::stoi(
      cluster_says("SELECT pid FROM pg_stat_activity WHERE datname = '" + place.database() + "'"));
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  const auto asked = std::chrono::steady_clock::now();
  try {
    store->list_groups();
    ADD_FAILURE() << "a stopped server answered";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::Unreachable) << e.what();
    EXPECT_NE(std::string(e.what()).find("did not answer within"), std::string::npos) << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - asked;
  ::kill(backend, SIGCONT);
  EXPECT_GE(waited, std::chrono::milliseconds(options.statement_timeout_ms));
  EXPECT_LT(waited, std::chrono::seconds(12));
  EXPECT_EQ(store->list_groups().size(), 1u);
}

}  // namespace
