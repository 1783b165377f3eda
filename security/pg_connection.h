// The PostgreSQL back end's connection (libpq). It listens for the store's change
// notifications, so a session learns of a change without asking the server.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "security/sql.h"

namespace sec::sql {

// The channel every committed change of the configuration notifies.
inline constexpr const char* kChangeChannel = "ordav_security_changed";

class PgConnection : public Connection {
 public:
  PgConnection(const std::string& conninfo, std::string display, int timeout_ms,
               int statement_timeout_ms);
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  Rows query(std::string_view statement, const Params& params = {}) override;
  void script(std::string_view statements) override;
  void begin_write() override;
  void begin_read() override;
  void commit() override;
  void rollback() noexcept override;
  uint64_t round_trips() const override { return round_trips_; }
  std::string last_error_state() const override { return last_state_; }
  uint64_t connections_made() const override { return connections_made_; }
  // As libpq reports it: TLS in use, else a Unix socket (a host that is a folder),
  // else TCP in the clear.
  std::string transport() const override;
  Backend dialect() const override { return Backend::PostgreSQL; }
  void seen() override {}
  // Reads what the server has already sent and tells whether a change may have come
  // since the last call: a notification, or any event on the connection (closed,
  // reset, reconnected), after which what was notified meanwhile is lost. A broken
  // connection is made again at once. When nothing has been heard from the server for
  // kConfirmEvery, one round trip (at most kAnswerWithin) first confirms the channel
  // is alive; no request goes out otherwise. Throws Unreachable when the server cannot
  // be reached or does not answer in time.
  bool changed_elsewhere() override { return take_notification(); }
  void announce_change() override;

  bool take_notification();

  // How long a silent listening connection is trusted, and how long its confirmation
  // may take: together the bound on how stale an answer can be.
  static constexpr int kConfirmEveryMs = 2000;
  static constexpr int kAnswerWithinMs = 2000;
  // How much longer than the statement timeout an answer may take (the server's own
  // cancellation and its way back) before the server counts as stopped.
  static constexpr int kGraceMs = 3000;

 private:
  void confirm_alive();
  bool read_what_arrived();  // false: the connection has ended
  void heard();              // the server answered just now
  void connect();
  void ensure_connected();
  void drain_notifications();
  // The result of what was just sent, as PQexec would give it (the last, or the first
  // error), waiting at most the statement timeout and kGraceMs; then the connection
  // is dropped and Unreachable thrown. Null when the connection broke.
  PGresult* await_result();
  [[noreturn]] void fail_result(PGresult* result);
  [[noreturn]] void fail_connection(const std::string& what);
  std::string conninfo_;
  std::string display_;
  int timeout_ms_;
  int statement_timeout_ms_;
  PGconn* conn_ = nullptr;
  uint64_t round_trips_ = 0;
  uint64_t connections_made_ = 0;
  std::string last_state_;
  bool notified_ = false;
  bool in_transaction_ = false;
  std::chrono::steady_clock::time_point heard_at_{};
};

}  // namespace sec::sql
