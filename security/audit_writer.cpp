#include "security/audit_writer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <system_error>

#include "security/errors.h"
#include "security/store.h"

namespace sec {

AuditWriter::AuditWriter(Store& store, std::chrono::milliseconds gather)
    : store_(store), gather_(gather) {
  // steady_clock is CLOCK_MONOTONIC, so the timer is set in the writer's own times.
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer_ < 0) throw std::system_error(errno, std::generic_category(), "audit writer timer");
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    close(timer_);
    throw;
  }
}

AuditWriter::~AuditWriter() {
  {
    base::Lock lock(mutex_);
    stopping_ = true;
    schedule();
  }
  thread_.join();
  close(timer_);
}

void AuditWriter::post(AuditEntry entry) {
  if (entry.at.empty()) entry.at = utc_now();  // the time it happened, not the time written
  base::Lock lock(mutex_);
  if (pending_.size() >= kMaxPending) {
    pending_.erase(pending_.begin());
    ++dropped_;
  }
  // The first entry of a batch begins its gathering; after a failure each new entry
  // is a reason to try the store again at once.
  if (pending_.empty()) first_posted_ = Clock::now();
  pending_.push_back(std::move(entry));
  ++posted_;
  retry_ = true;
  schedule();
}

std::string AuditWriter::flush() {
  base::Lock lock(mutex_);
  const std::uint64_t target = posted_;
  const std::uint64_t tries = attempts_;
  retry_ = true;
  ++flushing_;  // ends a gathering now: someone waits for the trail
  schedule();
  // A batch that failed before the flush is tried once more now: the answer is the
  // store's as it is, not as it was.
  while (!(finished_ >= target && (!failed_ || pending_.empty() || attempts_ > tries)))
    lock.wait(done_);
  --flushing_;
  return last_error_;
}

std::uint64_t AuditWriter::dropped() const {
  base::Lock lock(mutex_);
  return dropped_;
}

std::uint64_t AuditWriter::batches() const {
  base::Lock lock(mutex_);
  return attempts_;
}

AuditWriter::Clock::time_point AuditWriter::due() const {
  if (stopping_) return Clock::time_point::min();
  if (pending_.empty()) return kNever;
  if (failed_) return retry_ ? Clock::time_point::min() : retry_at_;
  return flushing_ > 0 ? Clock::time_point::min() : first_posted_ + gather_;
}

void AuditWriter::schedule() {
  const Clock::time_point at = due();
  if (at == kNever) return;
  // Setting the timer again discards a going-off the writer has not read yet, so it
  // is set only for a time before the one it holds, or once that one has passed.
  if (at >= timer_at_ && timer_at_ > Clock::now()) return;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  // A time of zero would unset the timer; any time already past goes off at once.
  const std::int64_t ns = std::max<std::int64_t>(since.count(), 1);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
  timer_at_ = at;
}

void AuditWriter::await_timer() {
  std::uint64_t went_off = 0;
  while (read(timer_, &went_off, sizeof went_off) < 0 && errno == EINTR) {
  }
}

void AuditWriter::settle_batch(std::vector<AuditEntry> batch, std::uint64_t upto,
                               std::string error) {
  ++attempts_;
  failed_ = !error.empty();
  if (failed_ && stopping_) {
    dropped_ += batch.size();
  } else if (failed_) {
    // Kept for the next try, ahead of what came meanwhile; tried again after a while
    // even if nothing new comes, so a store that is back gets what waits within the
    // bound.
    batch.insert(batch.end(), std::make_move_iterator(pending_.begin()),
                 std::make_move_iterator(pending_.end()));
    pending_.swap(batch);
    while (pending_.size() > kMaxPending) {
      pending_.erase(pending_.begin());
      ++dropped_;
    }
    retry_at_ = Clock::now() + kRetryEvery;
  }
  last_error_ = std::move(error);
  finished_ = upto;
}

void AuditWriter::run() {
  for (;;) {
    std::vector<AuditEntry> batch;
    std::uint64_t upto = 0;
    bool ready = false;
    {
      base::Lock lock(mutex_);
      if (stopping_ && pending_.empty()) return;
      ready = due() <= Clock::now();
      if (ready) {
        batch.swap(pending_);
        upto = posted_;
        retry_ = false;
      } else {
        schedule();
      }
    }
    if (!ready) {
      await_timer();
      continue;
    }
    // The store is written without the lock: posting never waits on it.
    std::string error;
    try {
      store_.append_audit(batch);
    } catch (const std::exception& e) {
      error = e.what();
    }
    base::Lock lock(mutex_);
    settle_batch(std::move(batch), upto, std::move(error));
    done_.notify_all();
    if (stopping_ && (failed_ || pending_.empty())) return;
  }
}

}  // namespace sec
