/*
 * Keeps in memory what windows report and message boxes ask, for a caller to read back. Snapshots
 * enter through opened, are replaced by changed and leave with closed, while message consumes the
 * queue that queue_answer fills, so an answer must be queued before its box appears. One mutex
 * covers both halves, and readers get copies that outlive the lock.
 */
#include "display/headless/headless_display.h"

#include <algorithm>
#include <utility>

namespace rt {

// Every window's thread reports here, so the lock is held only to move snapshots;
// the one replaced goes after it is released.
void HeadlessDisplay::opened(WindowSnapshot snapshot) {
  const int32_t window = snapshot.window;
  Shown shown{0, std::move(snapshot)};
  // Declared after shown and so destroyed before it: a snapshot swapped out for a window number
  // already in the map is freed with the mutex released.
  const Lock lock(mutex_);
  shown.order = next_order_++;
  std::swap(windows_[window], shown);
}

void HeadlessDisplay::changed(WindowSnapshot snapshot) {
  const Lock lock(mutex_);
  // A change for a window this display never saw open (or saw close) is stale.
  auto it = windows_.find(snapshot.window);
  // Only the snapshot is swapped; the order given at opening stays, so a change never moves a
  // window in open_windows or window_of.
  if (it != windows_.end()) std::swap(it->second.snapshot, snapshot);
}

void HeadlessDisplay::closed(int32_t window, ThreadNo) {
  const Lock lock(mutex_);
  windows_.erase(window);
}

int32_t HeadlessDisplay::message(const MessageRequest& request) {
  const Lock lock(mutex_);
  if (answers_.empty()) {
    unanswered_.push_back(request);
    return 0;
  }
  const int32_t answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::optional<WindowSnapshot> HeadlessDisplay::latest(int32_t window) const {
  const Lock lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  return it->second.snapshot;
}

std::vector<WindowSnapshot> HeadlessDisplay::open_windows() const {
  std::vector<const Shown*> shown;
  const Lock lock(mutex_);
  for (const auto& [id, s] : windows_) shown.push_back(&s);
  // The map iterates by window number, so opening order has to be restored here. The pointers hold
  // because the lock is kept until the copies are made.
  std::sort(shown.begin(), shown.end(),
            [](const Shown* a, const Shown* b) { return a->order < b->order; });
  std::vector<WindowSnapshot> out;
  out.reserve(shown.size());
  for (const Shown* s : shown) out.push_back(s->snapshot);
  return out;
}

std::optional<WindowSnapshot> HeadlessDisplay::window_of(ThreadNo thread) const {
  const Lock lock(mutex_);
  const Shown* newest = nullptr;
  for (const auto& [id, s] : windows_) {
    if (s.snapshot.thread == thread && (newest == nullptr || s.order > newest->order)) {
      newest = &s;
    }
  }
  if (newest == nullptr) return std::nullopt;
  return newest->snapshot;
}

void HeadlessDisplay::queue_answer(int32_t button) {
  const Lock lock(mutex_);
  answers_.push_back(button);
}

std::size_t HeadlessDisplay::pending_answers() const {
  const Lock lock(mutex_);
  return answers_.size();
}

std::vector<MessageRequest> HeadlessDisplay::take_unanswered() {
  const Lock lock(mutex_);
  return std::exchange(unanswered_, {});
}

}  // namespace rt
