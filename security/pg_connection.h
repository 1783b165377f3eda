// The PostgreSQL back end's connection (libpq). It listens for the store's change
// notifications, so a session learns of a change without asking the server.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "security/sql.h"

namespace sec::sql {

// The channel every committed change of the configuration notifies.
inline constexpr const char* kChangeChannel = "ordav_security_changed";

class PgConnection : public Connection {
 public:
  PgConnection(const std::string& conninfo, std::string display, int timeout_ms);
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
  Backend dialect() const override { return Backend::PostgreSQL; }
  void seen() override {}
  // Reads what the server has already sent (no request goes out) and tells whether a
  // change notification came since the last call. Throws Unreachable when the
  // connection has broken.
  bool changed_elsewhere() override { return take_notification(); }
  void announce_change() override;

  bool take_notification();

 private:
  void connect();
  void ensure_connected();
  void drain_notifications();
  [[noreturn]] void fail_result(PGresult* result);
  [[noreturn]] void fail_connection(const std::string& what);
  std::string conninfo_;
  std::string display_;
  int timeout_ms_;
  PGconn* conn_ = nullptr;
  uint64_t round_trips_ = 0;
  bool notified_ = false;
  bool in_transaction_ = false;
};

}  // namespace sec::sql
