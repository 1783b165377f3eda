#include "security/audit_writer.h"

#include "security/errors.h"
#include "security/store.h"

namespace sec {

AuditWriter::AuditWriter(Store& store) : store_(store), thread_([this] { run(); }) {}

AuditWriter::~AuditWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AuditWriter::post(AuditEntry entry) {
  if (entry.at.empty()) entry.at = utc_now();  // the time it happened, not the time written
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() >= kMaxPending) {
      pending_.erase(pending_.begin());
      ++dropped_;
    }
    pending_.push_back(std::move(entry));
    ++posted_;
    retry_ = true;
  }
  wake_.notify_one();
}

std::string AuditWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = posted_;
  const std::uint64_t tries = attempts_;
  retry_ = true;
  wake_.notify_one();
  // A batch that failed before the flush is tried once more now: the answer is the
  // store's as it is, not as it was.
  done_.wait(lock, [&] {
    return finished_ >= target && (!failed_ || pending_.empty() || attempts_ > tries);
  });
  return last_error_;
}

std::uint64_t AuditWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void AuditWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [&] { return stopping_ || (!pending_.empty() && (!failed_ || retry_)); };
    if (failed_) {
      // The store refused the last batch: try again after a while even if nothing new
      // comes, so a store that is back gets what waits within the bound.
      if (!wake_.wait_for(lock, kRetryEvery, ready)) retry_ = true;
    } else {
      wake_.wait(lock, ready);
    }
    if (pending_.empty()) return;  // stopping, nothing left
    std::vector<AuditEntry> batch;
    batch.swap(pending_);
    const std::uint64_t upto = posted_;
    retry_ = false;
    lock.unlock();
    std::string error;
    try {
      store_.append_audit(batch);
    } catch (const std::exception& e) {
      error = e.what();
    }
    lock.lock();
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
    last_error_ = error;
    finished_ = upto;
    done_.notify_all();
    if (stopping_ && (failed_ || pending_.empty())) return;
  }
}

}  // namespace sec
