// In-memory queue of fixed-layout records with one record buffer.
//
// Every operation passes through the buffer, as the window runtime's queues do:
// add() appends a copy of it, get() overwrites it with a row, put() writes it back
// over the row last fetched. A failed get leaves the buffer exactly as it was, so
// code that ignores the failure keeps working on the row it fetched before.
//
// A queue is owned by one thread. The process-wide queue that several threads share
// wraps one of these in a lock (see modules/rundel).
//
// version() changes whenever any row may have: a list drawn from the queue reads
// its rows again only then, and a redisplay that changes no row copies none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace rt {

template <class Rec>
class Queue {
  static_assert(std::is_trivially_copyable_v<Rec>, "queue records are plain fixed layouts");

 public:
  Queue() = default;
  ~Queue() = default;
  Queue(const Queue&) = default;
  // A queue given other rows gets a version it never had, and one emptied by a move
  // a new one too, so no list mistakes either for what it drew before.
  Queue(Queue&& other) noexcept
      : rows_(std::move(other.rows_)),
        buffer_(other.buffer_),
        pointer_(other.pointer_),
        version_(other.version_) {
    other.rows_.clear();
    other.pointer_ = 0;
    ++other.version_;
  }
  Queue& operator=(const Queue& other) {
    if (this == &other) return *this;
    rows_ = other.rows_;
    buffer_ = other.buffer_;
    pointer_ = other.pointer_;
    version_ = std::max(version_, other.version_) + 1;
    return *this;
  }
  Queue& operator=(Queue&& other) noexcept {
    if (this == &other) return *this;
    rows_ = std::move(other.rows_);
    buffer_ = other.buffer_;
    pointer_ = other.pointer_;
    version_ = std::max(version_, other.version_) + 1;
    other.rows_.clear();
    other.pointer_ = 0;
    ++other.version_;
    return *this;
  }

  Rec& buffer() { return buffer_; }
  const Rec& buffer() const { return buffer_; }

  // ADD: appends a copy of the buffer as the new last row; the buffer is unchanged.
  void add() {
    ++version_;
    rows_.push_back(buffer_);
    pointer_ = static_cast<int32_t>(rows_.size());
  }

  // GET by position, counted from 1. False when there is no such row; the buffer
  // and the pointer then stay as they were.
  bool get(int32_t position) {
    if (position < 1 || position > records()) return false;
    buffer_ = rows_[static_cast<std::size_t>(position - 1)];
    pointer_ = position;
    return true;
  }

  // PUT: writes the buffer back over the row last fetched or added. False when
  // there is none (nothing fetched yet, or that row no longer exists).
  bool put() {
    if (pointer_ < 1 || pointer_ > records()) return false;
    ++version_;
    rows_[static_cast<std::size_t>(pointer_ - 1)] = buffer_;
    return true;
  }

  // FREE: removes every row. The buffer keeps its contents.
  void free() {
    ++version_;
    rows_.clear();
    pointer_ = 0;
  }

  // CLEAR: the buffer becomes a fresh record, each field as its type starts (numbers
  // 0, fixed texts blank, NUL-ended texts empty).
  void clear_buffer() { buffer_ = Rec{}; }

  int32_t records() const { return static_cast<int32_t>(rows_.size()); }
  int32_t pointer() const { return pointer_; }

  // SORT ascending by key(row), stable: rows with equal keys keep their order.
  template <class Key>
  void sort(Key key) {
    ++version_;
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const Rec& a, const Rec& b) { return key(a) < key(b); });
    pointer_ = 0;
  }

  // ADD in key order: what add() followed by sort(key) leaves, without sorting rows
  // that are already in order. The buffer goes after the last row whose key is not
  // greater than its own, which is where a stable sort puts a row appended last.
  // Rows out of key order are sorted as sort() would.
  template <class Key>
  void add_in_order(Key key) {
    const auto less = [&](const Rec& a, const Rec& b) { return key(a) < key(b); };
    ++version_;
    if (std::is_sorted(rows_.begin(), rows_.end(), less)) {
      rows_.insert(std::upper_bound(rows_.begin(), rows_.end(), buffer_, less), buffer_);
    } else {
      rows_.push_back(buffer_);
      std::stable_sort(rows_.begin(), rows_.end(), less);
    }
    pointer_ = 0;
  }

  // GET by key: loads the first row whose key equals key(buffer). False, with the
  // buffer unchanged, when no row has it.
  template <class Key>
  bool get_by_key(Key key) {
    const auto wanted = key(buffer_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (key(rows_[i]) == wanted) {
        buffer_ = rows_[i];
        pointer_ = static_cast<int32_t>(i + 1);
        return true;
      }
    }
    return false;
  }

  // Removes the row last fetched (DELETE). False when there is none.
  bool remove() {
    if (pointer_ < 1 || pointer_ > records()) return false;
    ++version_;
    rows_.erase(rows_.begin() + (pointer_ - 1));
    pointer_ = 0;
    return true;
  }

  // Read-only view of a row, for list controls that draw the queue.
  const Rec& row(int32_t position) const { return rows_[static_cast<std::size_t>(position - 1)]; }
  // A row to write in place, at once: the version changes here, not at the write.
  Rec& row_mut(int32_t position) {
    ++version_;
    return rows_[static_cast<std::size_t>(position - 1)];
  }
  const std::vector<Rec>& rows() const { return rows_; }

  uint64_t version() const { return version_; }

 private:
  std::vector<Rec> rows_;
  Rec buffer_{};
  int32_t pointer_ = 0;
  uint64_t version_ = 1;
};

}  // namespace rt
