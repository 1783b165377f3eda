#include "security/pg_connection.h"

#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "security/errors.h"
#include "security/fault_seam.h"
#include "security/pg_backend.h"
#include "security/records.h"

namespace sec::sql {

namespace {

// How long data sent may stay unacknowledged before the connection counts as broken.
constexpr const char* kTcpUserTimeoutMs = "10000";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string first_line(const char* text) {
  std::string s = text != nullptr ? text : "";
  const auto nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

// "?" placeholders become "$1", "$2"...; our statements hold no "?" otherwise.
std::string numbered(std::string_view statement) {
  std::string out;
  out.reserve(statement.size() + 16);
  int n = 0;
  std::size_t from = 0;
  for (std::size_t at = statement.find('?'); at != std::string_view::npos;
       at = statement.find('?', from)) {
    out.append(statement.substr(from, at - from));
    out += '$' + std::to_string(++n);
    from = at + 1;
  }
  out.append(statement.substr(from));
  return out;
}

// The advisory lock that the creation of a store takes, there being no row of the
// store's yet to take turns on.
constexpr const char* kCreationLock = "7366193";

Fault fault_of_state(const std::string& state) {
  // The store's functions refuse with codes of class OR of their own, their message
  // the reason in words.
  if (state == "OR001" || state == "OR005") return Fault::NotPermitted;
  if (state == "OR002") return Fault::Conflict;
  if (state == "OR003") return Fault::NotFound;
  if (state == "OR004") return Fault::BadInput;
  if (state == "23505" || state == "23503") return Fault::Conflict;
  if (state == "55P03" || state == "57014" || state == "40P01") return Fault::Locked;
  if (state.rfind("28", 0) == 0) return Fault::LoginRefused;
  if (state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03") {
    return Fault::Unreachable;
  }
  if (state == "42501") return Fault::Unreadable;
  return Fault::Internal;
}

}  // namespace

PgConnection::PgConnection(const std::string& conninfo, std::string display, int timeout_ms,
                           int statement_timeout_ms)
    : conninfo_(conninfo),
      display_(std::move(display)),
      timeout_ms_(timeout_ms),
      statement_timeout_ms_(std::max(1, statement_timeout_ms)) {
  connect();
}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void PgConnection::connect() {
  fault_seam::check(display_);
  if (conn_ != nullptr) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  const std::string seconds = std::to_string(std::max(1, (timeout_ms_ + 999) / 1000));
  // The address comes last and is expanded, so anything it says wins over our
  // defaults.
  // A silent server (a cable pulled, a host frozen) is an error within seconds, never a
  // hang: keepalives on an idle connection, and a bound on data left unacknowledged.
  const char* keys[] = {"connect_timeout",           "keepalives",       "keepalives_idle",
                        "keepalives_interval",       "keepalives_count", "tcp_user_timeout",
                        "fallback_application_name", "dbname",           nullptr};
  const char* values[] = {seconds.c_str(),   "1",    "5", "2", "3", kTcpUserTimeoutMs, "ordav",
                          conninfo_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  ++round_trips_;
  if (conn_ == nullptr)
    throw StoreError(Fault::Internal, "security store " + display_ + ": out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = first_line(PQerrorMessage(conn_));
    // A connection that timed out heard nothing: asking again would only wait as long
    // once more. One whose certificate libpq refused reached something it must not
    // trust, which is not the same as a server that is down.
    const bool silent = why.find("timeout expired") != std::string::npos;
    const bool untrusted = why.find("certificate") != std::string::npos;
    const PGPing ping = silent || untrusted ? PQPING_NO_RESPONSE : PQpingParams(keys, values, 1);
    Fault fault = Fault::Unreachable;
    std::string reason =
        untrusted ? "the server's certificate was not accepted" : "the server does not answer";
    if (ping == PQPING_OK || ping == PQPING_REJECT) {
      const bool no_database = why.find("database") != std::string::npos &&
                               why.find("does not exist") != std::string::npos;
      fault = no_database ? Fault::Missing : Fault::LoginRefused;
      reason = no_database ? "missing (no such database)" : "the server refused the login";
    }
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError(fault, "security store " + display_ + ": " + reason +
                                (why.empty() ? "" : " (" + why + ")"));
  }
  // Errors and notices of the server are ours to report, not libpq's to print.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  in_transaction_ = false;
  ++connections_made_;
  const std::string setup = "SET lock_timeout = " + std::to_string(timeout_ms_) +
                            "; SET statement_timeout = " + std::to_string(statement_timeout_ms_) +
                            "; SET client_min_messages = warning; LISTEN " + kChangeChannel;
  script(setup);
}

void PgConnection::ensure_connected() {
  fault_seam::check(display_);
  // Between transactions, a connection the server has ended is found before it is
  // used (what arrived is read without waiting), and made again.
  if (conn_ != nullptr && !in_transaction_ && PQstatus(conn_) == CONNECTION_OK &&
      !read_what_arrived()) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    if (in_transaction_) fail_connection("the connection broke during a transaction");
    connect();
    notified_ = true;  // whatever was said while we were away is lost: look again
  }
}

void PgConnection::fail_connection(const std::string& what) {
  in_transaction_ = false;
  throw StoreError(Fault::Unreachable,
                   "security store " + display_ + ": unreachable (" + what + ")");
}

void PgConnection::fail_result(PGresult* result) {
  // Both texts live in the result: copied before it goes.
  const char* field = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string state = field != nullptr ? field : "";
  // A refusal of the store's own functions (class OR) is said in their words alone.
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const std::string message = state.rfind("OR", 0) == 0 && primary != nullptr
                                  ? first_line(primary)
                                  : first_line(PQresultErrorMessage(result));
  PQclear(result);
  last_state_ = state;
  if (PQstatus(conn_) != CONNECTION_OK)
    fail_connection(message.empty() ? "connection lost" : message);
  const Fault fault = fault_of_state(state);
  std::string reason = message;
  if (fault == Fault::Locked) reason = "locked by another writer past the timeout";
  throw StoreError(fault, "security store " + display_ + ": " + reason);
}

void PgConnection::drain_notifications() {
  while (PGnotify* n = PQnotifies(conn_)) {
    if (std::strcmp(n->relname, kChangeChannel) == 0) notified_ = true;
    PQfreemem(n);
  }
}

Rows PgConnection::query(std::string_view statement, const Params& params) {
  // A state belongs to the statement that failed with it: a later failure that is
  // not the server's (a lost connection, a refused parameter) has none.
  last_state_.clear();
  check_params(params, display_);
  ensure_connected();
  const std::string sql = numbered(statement);
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (std::holds_alternative<int64_t>(params[i])) {
      texts[i] = std::to_string(std::get<int64_t>(params[i]));
      values[i] = texts[i].c_str();
    } else if (std::holds_alternative<std::string>(params[i])) {
      values[i] = std::get<std::string>(params[i]).c_str();
    }
  }
  ++round_trips_;
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0) {
    fail_connection(first_line(PQerrorMessage(conn_)));
  }
  PGresult* result = await_result();
  if (result == nullptr) fail_connection(first_line(PQerrorMessage(conn_)));
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail_result(result);
  Result owned(result);
  drain_notifications();
  heard();
  Rows rows;
  const int n = PQntuples(result), columns = PQnfields(result);
  rows.reserve(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    Row row;
    row.cells.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result, r, c) != 0) {
        row.cells.emplace_back(std::nullopt);
      } else {
        row.cells.emplace_back(std::string(PQgetvalue(result, r, c),
                                           static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void PgConnection::script(std::string_view statements) {
  last_state_.clear();
  if (conn_ == nullptr) ensure_connected();
  fault_seam::check(display_);
  const std::string text(statements);
  ++round_trips_;
  if (PQsendQuery(conn_, text.c_str()) == 0) fail_connection(first_line(PQerrorMessage(conn_)));
  PGresult* result = await_result();
  if (result == nullptr) fail_connection(first_line(PQerrorMessage(conn_)));
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail_result(result);
  PQclear(result);
  drain_notifications();
  heard();
}

void PgConnection::begin_write() {
  ensure_connected();
  // Writers take turns store-wide, on the one row of the store's own store_info: a
  // change is a handful of statements, and turns make "read, then write" inside one
  // change safe without retries. Only a role that may change the store can take that
  // turn, so nobody else can stop its writers (lock_timeout bounds the wait). A store
  // not made yet has no such row: its creation takes turns on an advisory lock,
  // there being nothing yet to protect. A client, which may not touch the row, only
  // opens the transaction: each of the store's functions it calls takes the turn.
  // Any role that may connect can take an advisory lock: the wait for it is bounded by
  // lock_timeout as every wait is, and a creation that gives up names who holds it.
  in_transaction_ = true;
  try {
    script(std::string("BEGIN; DO $$ BEGIN IF to_regclass('store_info') IS NULL THEN "
                       "PERFORM pg_advisory_xact_lock(") +
           kCreationLock +
           "); ELSIF has_table_privilege('store_info', 'UPDATE') THEN "
           "PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE; END IF; END $$");
  } catch (const StoreError&) {
    const bool timed_out = last_error_state() == "55P03";
    rollback();
    if (!timed_out) throw;
    std::string holder;
    try {
      const sql::Rows held = query(
          std::string("SELECT a.pid::text || ', role ' || coalesce(a.usename::text, '?') FROM "
                      "pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = "
                      "'advisory' AND l.granted AND l.database = (SELECT oid FROM pg_database "
                      "WHERE datname = current_database()) AND l.classid = 0 AND l.objsubid = 1 "
                      "AND l.objid = ") +
          kCreationLock + " LIMIT 1");
      if (!held.empty()) holder = held[0].text(0);
    } catch (const StoreError&) {
      // Who holds it is for the message only.
    }
    if (holder.empty()) throw;
    throw StoreError(Fault::Locked,
                     "security store " + display_ +
                         ": not created: another connection holds the lock that making a store "
                         "takes, and did not let go within " +
                         std::to_string(timeout_ms_) + " ms (server process " + holder +
                         "); try again once it has ended");
  }
}

void PgConnection::begin_read() {
  ensure_connected();
  in_transaction_ = true;
  try {
    script("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  } catch (...) {
    rollback();
    throw;
  }
}

void PgConnection::commit() {
  in_transaction_ = false;
  script("COMMIT");
}

void PgConnection::rollback() noexcept {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
  ++round_trips_;
  if (PQsendQuery(conn_, "ROLLBACK") == 0) return;
  try {
    PQclear(await_result());
  } catch (const StoreError&) {
    // Dropped for not answering: the server ends the transaction with the connection.
  }
}

PGresult* PgConnection::await_result() {
  // TCP keepalives and tcp_user_timeout find a host that is gone, not one whose
  // server stopped: its kernel still acknowledges. Nothing of the store runs past the
  // statement timeout, so an answer that takes longer will not come.
  const int bound_ms = statement_timeout_ms_ + kGraceMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  const auto wait = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{PQsocket(conn_), events, 0};
    if (left.count() > 0 && ::poll(&ready, 1, static_cast<int>(left.count())) != 0) return;
    PQfinish(conn_);
    conn_ = nullptr;
    notified_ = true;  // whatever was said meanwhile is lost: look again
    fail_connection("the server did not answer within " + std::to_string(bound_ms) + " ms");
  };
  while (PQflush(conn_) == 1) wait(POLLIN | POLLOUT);
  Result kept;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      wait(POLLIN);
      if (PQconsumeInput(conn_) == 0) break;  // broken: the next result says so
    }
    Result next(PQgetResult(conn_));
    if (next == nullptr) break;
    // As PQexec: the last result, unless one failed, which then stands.
    if (kept == nullptr || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(next);
  }
  return kept.release();
}

std::string PgConnection::transport() const {
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return {};
  if (PQsslInUse(conn_) != 0) return StoreFacts::kTls;
  // libpq names a socket's folder as the host (or, for Linux's abstract namespace,
  // "@name").
  const char* host = PQhost(conn_);
  if (host != nullptr && (host[0] == '/' || host[0] == '@')) return StoreFacts::kUnixSocket;
  return StoreFacts::kPlainTcp;
}

void PgConnection::announce_change() {
  query("SELECT pg_notify(?, '')", {std::string(kChangeChannel)});
}

bool PgConnection::read_what_arrived() {
  // A backend that ends says so and then closes: the message and the end of the
  // stream may come in two reads, so read until nothing more is waiting.
  for (int reads = 0; reads < 8; ++reads) {
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return false;
    pollfd waiting{PQsocket(conn_), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return true;
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::heard() { heard_at_ = std::chrono::steady_clock::now(); }

void PgConnection::confirm_alive() {
  if (PQsendQuery(conn_, "SELECT 1") == 0) {
    notified_ = true;
    connect();
    heard();
    return;
  }
  ++round_trips_;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWithinMs);
  for (;;) {
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) {
      notified_ = true;
      connect();
      heard();
      return;
    }
    if (PQisBusy(conn_) == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{PQsocket(conn_), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
      // A server that holds the connection open and says nothing (stopped, or cut
      // off without a reset) cannot be trusted: drop it; the next look connects anew.
      PQfinish(conn_);
      conn_ = nullptr;
      notified_ = true;
      fail_connection("the server did not answer within " + std::to_string(kAnswerWithinMs) +
                      " ms");
    }
  }
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  heard();
}

bool PgConnection::take_notification() {
  const bool was_down = conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
  ensure_connected();  // made again when it was down: notified_ says look again
  if (was_down) heard();
  if (!read_what_arrived()) {
    // Closed or reset since the last look (a terminated backend, a restarted server):
    // connect again at once, and whatever was notified meanwhile counts as a change.
    connect();
    heard();
    notified_ = true;
  }
  drain_notifications();
  if (!notified_ &&
      std::chrono::steady_clock::now() - heard_at_ > std::chrono::milliseconds(kConfirmEveryMs)) {
    confirm_alive();
    drain_notifications();
  }
  const bool told = notified_;
  notified_ = false;
  return told;
}

}  // namespace sec::sql

extern "C" sec::sql::Connection* ordav_security_pg_connect(const char* conninfo,
                                                           const char* display, int timeout_ms,
                                                           int statement_timeout_ms) {
  return new sec::sql::PgConnection(conninfo, display, timeout_ms, statement_timeout_ms);
}

extern "C" int ordav_security_pg_parse(const char* conninfo,
                                       void (*each)(void* context, const char* keyword,
                                                    const char* value, int secret),
                                       void* context) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo, &error);
  PQfreemem(error);
  if (options == nullptr) return 0;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const bool secret = o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr;
    each(context, o->keyword, o->val, secret ? 1 : 0);
  }
  PQconninfoFree(options);
  return 1;
}
