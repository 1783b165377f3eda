// The SQLite back end's connection: one file, WAL, a busy timeout, foreign keys on.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>

#include "security/sql.h"

namespace sec::sql {

class SQLiteConnection : public Connection {
 public:
  // Opens `path` (creating it, and its folder, only when `create`). `display` names
  // the store in messages.
  SQLiteConnection(const std::string& path, std::string display, bool create, int busy_timeout_ms);
  ~SQLiteConnection() override;
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  Rows query(std::string_view statement, const Params& params = {}) override;
  void script(std::string_view statements) override;
  void begin_write() override;
  void begin_read() override;
  void commit() override;
  void rollback() noexcept override;
  uint64_t round_trips() const override { return statements_; }
  Backend dialect() const override { return Backend::SQLite; }
  // Write-ahead logging, so readers never wait for a writer.
  void opened() override;
  void seen() override;
  bool changed_elsewhere() override;
  void own_commit() noexcept override;
  void announce_change() override {}

 private:
  // PRAGMA data_version: moves when another connection commits.
  int64_t data_version();
  // The write-ahead log's index header, both copies (96 bytes), as SQLite's own mapping of the
  // shared-memory file holds it now; false when there is none to read.
  using WalHeader = std::array<uint32_t, 24>;
  bool read_wal_header(WalHeader& out);
  // Whether another connection committed since seen(); when none did, `now` (read
  // before asking) is the header the next look compares with.
  bool committed_elsewhere(const WalHeader& now, bool readable);

  [[noreturn]] void fail(int code, const std::string& doing);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* data_version_ = nullptr;  // kept prepared: asked at every panel opening
  std::string display_;
  uint64_t statements_ = 0;
  int64_t seen_version_ = -1;
  WalHeader seen_header_{};
  bool header_known_ = false;  // seen_header_ was read before seen_version_ was
};

}  // namespace sec::sql
