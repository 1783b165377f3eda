// Writes audit entries behind the caller's back, so that a panel asking questions
// never waits on the store for the refusals it causes. Entries are written in order,
// in batches of one transaction each. A batch is begun by the first entry posted to
// an idle writer and gathers what follows for kGatherFor before it is committed: the
// entry a procedure's start posts would otherwise have its commit run ahead of the
// window the procedure is opening, on the same CPU. Posting wakes nobody: the first
// entry of a batch sets the writer's timer for the end of its gathering, so the
// thread that posts (a procedure about to open its window) never pays for waking
// another CPU, and the writer is woken by the timer's interrupt. A flush or the
// writer's end does not wait for the gathering. While the store takes writes, an
// entry is committed within kDurableWithin of being posted, so a process killed later
// has lost none of it. A failed batch is kept and tried again every kRetryEvery, and
// with the next one (up to kMaxPending entries, then the oldest are dropped and
// counted).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "security/records.h"

namespace sec {

class Store;

class AuditWriter {
 public:
  static constexpr std::size_t kMaxPending = 10000;
  static constexpr std::chrono::milliseconds kDurableWithin{1000};
  static constexpr std::chrono::milliseconds kRetryEvery{250};
  // Long enough for a started procedure to open its window first, short beside
  // kDurableWithin.
  static constexpr std::chrono::milliseconds kGatherFor{5};
  static_assert(kGatherFor * 10 < kDurableWithin);
  // `store` must outlive the writer. `gather` is kGatherFor but for tests, which
  // lengthen it to show that a flush or the end never waits it out. Throws
  // std::system_error when the system gives the writer no timer.
  explicit AuditWriter(Store& store, std::chrono::milliseconds gather = kGatherFor);
  ~AuditWriter();  // writes what is pending (one try), then stops
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  void post(AuditEntry entry);
  // Waits until everything posted so far is written or has failed, trying a batch
  // that failed before once more; returns the message of the last failure, or "".
  std::string flush();
  std::uint64_t dropped() const;
  // Transactions tried so far, written or not.
  std::uint64_t batches() const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  void run() ORDAV_EXCLUDES(mutex_);
  // When what is pending is to be written: now (or earlier) for a flush, the end or
  // a retry that is asked for; the end of the gathering; the next retry after a
  // failure; kNever with nothing pending.
  Clock::time_point due() const ORDAV_REQUIRES(mutex_);
  // Sets the timer for due() unless it already goes off sooner.
  void schedule() ORDAV_REQUIRES(mutex_);
  // Until the timer goes off (or went off since it was last waited for).
  void await_timer();
  // What a batch's try leaves: the failed one kept ahead of what came meanwhile.
  void settle_batch(std::vector<AuditEntry> batch, std::uint64_t upto, std::string error)
      ORDAV_REQUIRES(mutex_);

  Store& store_;
  const std::chrono::milliseconds gather_;
  mutable base::Mutex mutex_;
  std::condition_variable done_;
  // A timerfd on the steady clock, the only thing the writer sleeps on.
  int timer_ = -1;
  // When the timer is set to go off; in the past once it has, kNever before it was set.
  Clock::time_point timer_at_ ORDAV_GUARDED_BY(mutex_) = kNever;
  std::vector<AuditEntry> pending_ ORDAV_GUARDED_BY(mutex_);
  std::uint64_t posted_ ORDAV_GUARDED_BY(mutex_) = 0;
  std::uint64_t finished_ ORDAV_GUARDED_BY(mutex_) = 0;
  std::uint64_t dropped_ ORDAV_GUARDED_BY(mutex_) = 0;
  std::uint64_t attempts_ ORDAV_GUARDED_BY(mutex_) = 0;  // batches tried, written or not
  std::string last_error_ ORDAV_GUARDED_BY(mutex_);
  // When the oldest entry of pending_ that was never tried was posted.
  Clock::time_point first_posted_ ORDAV_GUARDED_BY(mutex_);
  // When the batch that failed last is tried again if nothing asks sooner.
  Clock::time_point retry_at_ ORDAV_GUARDED_BY(mutex_);
  int flushing_ ORDAV_GUARDED_BY(mutex_) = 0;  // callers of flush() waiting
  bool stopping_ ORDAV_GUARDED_BY(mutex_) = false;
  // The last batch failed: it waits for new work, a flush or retry_at_.
  bool failed_ ORDAV_GUARDED_BY(mutex_) = false;
  bool retry_ ORDAV_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace sec
