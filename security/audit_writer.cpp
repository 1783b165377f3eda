#include "security/audit_writer.h"

#include "security/errors.h"
#include "security/store.h"

namespace sec {

AuditWriter::AuditWriter(Store& store, std::chrono::milliseconds gather)
    : store_(store), gather_(gather), thread_([this] { run(); }) {}

AuditWriter::~AuditWriter() {
  {
    base::Lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AuditWriter::post(AuditEntry entry) {
  if (entry.at.empty()) entry.at = utc_now();  // the time it happened, not the time written
  bool wake = false;
  {
    base::Lock lock(mutex_);
    if (pending_.size() >= kMaxPending) {
      pending_.erase(pending_.begin());
      ++dropped_;
    }
    // The first entry of a batch wakes the writer to start its gathering; those that
    // follow it within the gathering do not wake it again. After a failure each new
    // entry is a reason to try the store again.
    wake = pending_.empty() || failed_;
    if (pending_.empty()) first_posted_ = std::chrono::steady_clock::now();
    pending_.push_back(std::move(entry));
    ++posted_;
    retry_ = true;
  }
  if (wake) wake_.notify_one();
}

std::string AuditWriter::flush() {
  base::Lock lock(mutex_);
  const std::uint64_t target = posted_;
  const std::uint64_t tries = attempts_;
  retry_ = true;
  ++flushing_;  // ends a gathering now: someone waits for the trail
  wake_.notify_one();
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

void AuditWriter::wait_for_work(base::Lock& lock) {
  if (!failed_) {
    while (!has_work()) lock.wait(wake_);
    gather(lock);
    return;
  }
  // The store refused the last batch: try again after a while even if nothing new
  // comes, so a store that is back gets what waits within the bound.
  const auto deadline = std::chrono::steady_clock::now() + kRetryEvery;
  while (!has_work()) {
    if (!lock.wait_until(wake_, deadline)) {
      if (!has_work()) retry_ = true;
      return;
    }
  }
}

void AuditWriter::gather(base::Lock& lock) {
  // Only the writer waits on wake_, so a flush's or the end's notice reaches it here.
  const auto until = first_posted_ + gather_;
  while (!stopping_ && flushing_ == 0 && std::chrono::steady_clock::now() < until)
    lock.wait_until(wake_, until);
}

void AuditWriter::settle_batch(std::vector<AuditEntry> batch, std::uint64_t upto,
                               std::string error) {
  ++attempts_;
  failed_ = !error.empty();
  if (failed_ && stopping_) {
    dropped_ += batch.size();
  } else if (failed_) {
    // Kept for the next try, ahead of what came meanwhile.
    batch.insert(batch.end(), std::make_move_iterator(pending_.begin()),
                 std::make_move_iterator(pending_.end()));
    pending_.swap(batch);
    while (pending_.size() > kMaxPending) {
      pending_.erase(pending_.begin());
      ++dropped_;
    }
  }
  last_error_ = std::move(error);
  finished_ = upto;
}

void AuditWriter::run() {
  for (;;) {
    std::vector<AuditEntry> batch;
    std::uint64_t upto = 0;
    {
      base::Lock lock(mutex_);
      wait_for_work(lock);
      if (pending_.empty()) return;  // stopping, nothing left
      batch.swap(pending_);
      upto = posted_;
      retry_ = false;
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
