/*
 * Carries a message request from the asking thread to a box on the GUI thread and the answer back.
 * ask() creates a Pending holding the promise it waits on; show() builds the box and keeps the
 * same Pending in boxes_ until the box finishes. The finished handler and refuse() may both try to
 * answer, and the first one wins. The refusing flag is read in ask() and again in show(), because
 * it can be set while the request is still queued.
 */
#include "display/qt/message_boxes.h"

#include <QAbstractButton>
#include <future>

#include "display/qt/message_box.h"
#include "runtime/mutex.h"

namespace qtd {

// Shared by the asking thread, the queued work, the box's finished handler and boxes_, so it lives
// until the last of them lets go.
struct MessageBoxes::Pending {
  rt::Mutex mutex;
  std::promise<int32_t> promise;  // set once, under the lock, by the first answer
  bool answered ORDAV_GUARDED_BY(mutex) = false;
  int32_t escape = 0;
  QPointer<QMessageBox> box;

  // Later answers are ignored; a second set_value() on the promise would throw.
  void answer(int32_t value) {
    const rt::Lock lock(mutex);
    if (answered) return;
    answered = true;
    promise.set_value(value);
  }
};

MessageBoxes::MessageBoxes(std::function<void(std::function<void()>)> queue,
                           std::function<QWidget*(int32_t window)> parent_for)
    : queue_(std::move(queue)), parent_for_(std::move(parent_for)) {}

MessageBoxes::~MessageBoxes() { refuse(); }

int32_t MessageBoxes::ask(const rt::MessageRequest& request, bool on_gui_thread) {
  const BoxSetup setup = box_setup(request);
  if (refusing_.load()) return setup.escape_answer;
  auto pending = std::make_shared<Pending>();
  pending->escape = setup.escape_answer;
  std::future<int32_t> answer = pending->promise.get_future();
  if (on_gui_thread) {
    // Asked on the GUI thread itself: nobody else can show it, so it runs here.
    if (QMessageBox* box = show(request, pending)) box->exec();
  } else {
    queue_([this, request, pending] {
      if (QMessageBox* box = show(request, pending)) box->open();
    });
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return setup.escape_answer;  // the display went away before the box was shown
  }
}

QMessageBox* MessageBoxes::show(const rt::MessageRequest& request,
                                const std::shared_ptr<Pending>& pending) {
  if (refusing_.load()) {
    pending->answer(pending->escape);
    return nullptr;
  }
  const BoxSetup setup = box_setup(request);
  auto* box = new QMessageBox(setup.icon, setup.caption, setup.text, setup.buttons,
                              parent_for_ ? parent_for_(request.window) : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->setWindowModality(Qt::ApplicationModal);
  if (setup.default_button != QMessageBox::NoButton) box->setDefaultButton(setup.default_button);
  if (setup.escape_button != QMessageBox::NoButton) box->setEscapeButton(setup.escape_button);
  pending->box = box;
  boxes_.push_back(pending);
  QObject::connect(box, &QMessageBox::finished, box, [this, box, pending](int) {
    QAbstractButton* clicked = box->clickedButton();
    const int32_t value = clicked != nullptr ? answer_of(box->standardButton(clicked)) : 0;
    // No button clicked, or one the table lacks, counts as the escape answer.
    pending->answer(value != 0 ? value : pending->escape);
    std::erase(boxes_, pending);
    box->deleteLater();
  });
  return box;
}

void MessageBoxes::refuse() {
  // The flag comes first: a request still in the queue then finds it set in show() and opens no
  // box.
  refusing_.store(true);
  // Works on a copy of the list. Answering precedes hiding, so nothing a box reports afterwards
  // can change its answer.
  const auto boxes = boxes_;
  boxes_.clear();
  for (const auto& pending : boxes) {
    pending->answer(pending->escape);
    if (pending->box) {
      pending->box->hide();
      pending->box->deleteLater();
    }
  }
}

std::vector<QMessageBox*> MessageBoxes::open_boxes() const {
  std::vector<QMessageBox*> out;
  for (const auto& pending : boxes_) {
    if (pending->box && pending->box->isVisible()) out.push_back(pending->box.data());
  }
  return out;
}

}  // namespace qtd
