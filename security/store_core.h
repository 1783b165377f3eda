// What every part of the SQL store shares: the one connection and the lock its turns
// are taken under, the change count, the write transaction that audits and counts a
// change, and the lookups and checks each part needs. The parts (users, sign-in,
// rules, control security, audit, transfer) each manage their own tables over it.
//
// Every public operation of a part takes the lock (core.read / core.write /
// core.at_once); the helpers marked "lock held" are for use inside them, and check at
// run time that the calling thread holds it (held()).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "security/sql.h"
#include "security/store.h"

namespace sec::core {

// Audit fields come from callers (a name typed at a sign-in, a procedure asked
// about): control characters become "?" and the length is bounded, so the trail
// stays one readable line per entry.
std::string printable(std::string_view text, std::size_t width = 255);
inline int64_t flag(bool b) { return b ? 1 : 0; }

void check_time(const std::string& text, std::string_view what);
void check_pattern(const std::string& pattern);
void check_rule_application(const std::string& application);
void check_scc_char(char c, std::string_view what);
void check_subject(const Subject& s);

// The columns of each record as the parts read them back, and their readers.
extern const char* const kUserColumns;  // ... password_hash at 8, id at 9, administrator at 10,
                                        // must_change_password at 11
User read_user(const sql::Row& row);
extern const char* const kRuleColumns;
Rule read_rule(const sql::Row& row);
extern const char* const kAuditColumns;
AuditEntry read_audit(const sql::Row& row);
// The records both the tables and the server's functions give back in these columns:
// application, procedure, defined;
ProcedureSecurity read_procedure(const sql::Row& row);
// application, procedure, control, group, noejec, ver;
ControlRule read_control(const sql::Row& row);
// application, procedure, words;
OptionAlias read_alias(const sql::Row& row);
// at, user, application, procedure, the deciding rule.
AccessRequest read_request(const sql::Row& row);
// A control's answer as stored: one character, "" for none (a blank).
inline char answer_char(const std::string& stored) { return stored.empty() ? ' ' : stored[0]; }

// Each row made a record by `read`.
template <typename Read>
auto read_each(const sql::Rows& rows, Read read) {
  std::vector<decltype(read(std::declval<const sql::Row&>()))> out;
  out.reserve(rows.size());
  for (const sql::Row& row : rows) out.push_back(read(row));
  return out;
}

class StoreCore {
 public:
  StoreCore(const StoreAddress& address, const OpenOptions& options);

  const OpenOptions& options() const { return options_; }
  std::string display() const { return display_; }

  // Runs `work` in one read transaction, holding the lock.
  template <class F>
  auto read(F&& work) {
    base::Lock lock(mutex_);
    const Turn turn(owner_);
    sql::Transaction tx(*conn_, sql::Transaction::Read);
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      tx.commit();
    } else {
      auto result = work();
      tx.commit();
      return result;
    }
  }
  // Runs `work` holding the lock, outside any transaction (one statement).
  template <class F>
  auto at_once(F&& work) {
    base::Lock lock(mutex_);
    const Turn turn(owner_);
    return work();
  }
  // Runs `work` in one write transaction, holding the lock. A change of the
  // configuration calls changed() inside it.
  template <class F>
  void write(F&& work) {
    base::Lock lock(mutex_);
    const Turn turn(owner_);
    sql::Transaction tx(*conn_, sql::Transaction::Write);
    pending_changes_ = known_changes_;
    bumped_ = false;
    work();
    tx.commit();
    if (bumped_) known_changes_ = pending_changes_;
    conn_->own_commit();
  }

  // ---- lock held ----
  // Stops the program when the calling thread does not hold the lock: a part that
  // reached the connection outside read, write or at_once is a fault of ours.
  void held() const ORDAV_ASSERT_CAPABILITY(mutex_);
  sql::Connection& db() {
    held();
    return *conn_;
  }
  // Moves the change count and tells the other connections at commit.
  void changed();
  uint64_t read_change_count();
  bool maybe_changed(uint64_t version);
  std::optional<int64_t> find_id(const char* table, const char* key_column, std::string_view name);
  int64_t require_id(const char* table, const char* key_column, std::string_view name,
                     const char* what);
  // The code of the application a sign-in names: "" means the only one there is.
  // Returns "" when there is no such application (or, for "", not exactly one).
  std::string resolve_application(std::string_view application);
  void insert_audit(const std::string& at, const std::string& actor, const std::string& origin,
                    const std::string& action, const std::string& user,
                    const std::string& application, const std::string& procedure,
                    const std::string& detail);
  void audit(const Actor& actor, const char* action, const std::string& user,
             const std::string& application, const std::string& procedure,
             const std::string& detail);
  uint64_t round_trips() const {
    base::Lock lock(mutex_);
    return conn_->round_trips();
  }

 private:
  // Marks the thread that holds the lock, for held().
  class Turn {
   public:
    explicit Turn(std::atomic<std::thread::id>& owner) : owner_(owner) {
      owner_.store(std::this_thread::get_id());
    }
    ~Turn() { owner_.store(std::thread::id()); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    std::atomic<std::thread::id>& owner_;
  };

  OpenOptions options_;
  std::string display_;
  mutable base::Mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::unique_ptr<sql::Connection> conn_ ORDAV_PT_GUARDED_BY(mutex_);
  uint64_t known_changes_ ORDAV_GUARDED_BY(mutex_) = 0;
  uint64_t pending_changes_ ORDAV_GUARDED_BY(mutex_) = 0;
  bool bumped_ ORDAV_GUARDED_BY(mutex_) = false;
};

}  // namespace sec::core
