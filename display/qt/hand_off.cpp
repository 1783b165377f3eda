#include "display/qt/hand_off.h"

#include <QCoreApplication>
#include <QEvent>

namespace qtd {

namespace {

QEvent::Type wake_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

HandOff::HandOff() { wake_type(); }

void HandOff::post(std::function<void()> work) {
  pending_.fetch_add(1);
  // The event is made before the lock is let go, so that taking the lock on the GUI
  // thread orders everything here, the event included, before what runs there.
  auto* wake = new QEvent(wake_type());
  bool send = false;
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    send = !woken_;
    woken_ = true;
  }
  if (send) {
    QCoreApplication::postEvent(this, wake);
  } else {
    delete wake;
  }
}

bool HandOff::event(QEvent* e) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    if (e->type() != wake_type()) return QObject::event(e);
    batch.swap(work_);
    woken_ = false;
  }
  for (auto& work : batch) {
    pending_.fetch_sub(1);
    work();
  }
  return true;
}

}  // namespace qtd
