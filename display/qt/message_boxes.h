// The message boxes runtime threads ask for, shown on the GUI thread.
//
// ask() blocks its runtime thread on a promise until the box is answered; the GUI
// thread never waits for a runtime thread. While refusing (shutting down), every box
// is answered at once with its escape answer, and so is every box still open.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/message.h"

namespace qtd {

class MessageBoxes {
 public:
  // `queue` runs work on the GUI thread; `parent_for` gives the widget a box for
  // that window stands over.
  MessageBoxes(std::function<void(std::function<void()>)> queue,
               std::function<QWidget*(int32_t window)> parent_for);
  ~MessageBoxes();
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;

  // From any thread: shows the box and returns the runtime's number of the answer.
  int32_t ask(const rt::MessageRequest& request, bool on_gui_thread);

  // GUI thread only.
  void refuse();
  void accept() { refusing_.store(false); }
  std::vector<QMessageBox*> open_boxes() const;

 private:
  struct Pending;
  QMessageBox* show(const rt::MessageRequest& request, const std::shared_ptr<Pending>& pending);

  std::function<void(std::function<void()>)> queue_;
  std::function<QWidget*(int32_t)> parent_for_;
  std::vector<std::shared_ptr<Pending>> boxes_;  // GUI thread
  std::atomic<bool> refusing_{false};
};

}  // namespace qtd
