// The little the store needs of a database connection, so that the store's logic and
// its SQL are written once for both back ends. Statements are written with "?"
// placeholders; values always travel as bound parameters, never inside the SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "security/address.h"

namespace sec::sql {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;
using Params = std::vector<Param>;

// One result row; every value arrives as text (or null) and is read as needed.
struct Row {
  std::vector<std::optional<std::string>> cells;
  const std::string& text(std::size_t i) const;  // "" for null
  int64_t integer(std::size_t i) const;          // 0 for null
  bool flag(std::size_t i) const { return integer(i) != 0; }
  bool null(std::size_t i) const { return !cells.at(i).has_value(); }
};
using Rows = std::vector<Row>;

// Refuses (StoreError BadInput, naming the store by `display`) a text parameter that is
// not UTF-8: every connection calls it before a statement leaves, so no such text
// reaches a store whatever path it came by.
void check_params(const Params& params, const std::string& display);

class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement; throws StoreError with the back end's fault mapped.
  virtual Rows query(std::string_view statement, const Params& params = {}) = 0;
  // Runs statements without parameters (schema scripts), in order.
  virtual void script(std::string_view statements) = 0;
  // A write transaction: SQLite takes the write lock at once (BEGIN IMMEDIATE), so a
  // writer waits for another at its start rather than failing half way.
  virtual void begin_write() = 0;
  virtual void begin_read() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  virtual uint64_t round_trips() const = 0;
  // The SQLSTATE the last statement failed with ("" when it did not fail, failed
  // before the server answered, or the back end has none): what a caller tells apart
  // beyond the Fault (a missing function from a refused one).
  virtual std::string last_error_state() const { return {}; }

  // How many times the connection has been made (PostgreSQL makes a broken one again
  // by itself): what lives on the server only as long as one connection, a session
  // bound to its server process, ended when this moved. 1 for a file.
  virtual uint64_t connections_made() const { return 1; }
  // How this connection reaches its server, in StoreFacts' words ("" for a file).
  virtual std::string transport() const { return {}; }

  // The SQL the connection speaks: the schema's spelling differs between back ends.
  virtual Backend dialect() const = 0;
  // Called once the store's schema is known to be ours and current (SQLite switches the
  // file to write-ahead logging only then: a file that is not ours is left as it was).
  virtual void opened() {}

  // The change check: how a connection learns, cheaply, that another program may have
  // changed the store. seen() marks what this connection knows now (called when the
  // change count is read); changed_elsewhere() tells whether anything may have been
  // committed since, without a round trip where the back end allows it (SQLite's data
  // version; PostgreSQL's notifications already on the socket). It may say true when
  // nothing changed, never false when a change was told.
  virtual void seen() = 0;
  virtual bool changed_elsewhere() = 0;
  // After a commit of this connection's own (an audit batch, say): lets the next
  // changed_elsewhere() be as cheap as before it when nobody else committed since.
  // Never hides another's commit, never throws: the commit is done whatever it finds.
  virtual void own_commit() noexcept {}
  // Inside the transaction that moves the change count: tells the other connections
  // at commit (PostgreSQL's NOTIFY; SQLite's data version moves by itself).
  virtual void announce_change() = 0;
};

// Commits when told, rolls back when left otherwise (an exception on the way out).
class Transaction {
 public:
  enum Kind { Read, Write };
  Transaction(Connection& connection, Kind kind) : connection_(connection) {
    if (kind == Write) {
      connection_.begin_write();
    } else {
      connection_.begin_read();
    }
  }
  ~Transaction() {
    if (!done_) connection_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    connection_.commit();
    done_ = true;
  }

 private:
  Connection& connection_;
  bool done_ = false;
};

}  // namespace sec::sql
