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

void HandOff::post(std::function<void()> work, Kind kind) {
  pending_.fetch_add(1);
  // The wake is made by Qt itself (a clone of a model event), so it is Qt's own from
  // its making to its end, however many filters look at it on the way; what the
  // work carries crosses under the lock.
  auto* wake = QEvent(wake_type()).clone();
  bool send = false;
  {
    const rt::Lock lock(mutex_);
    work_.push_back(Work{std::move(work), kind});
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
  std::deque<Work> batch;
  {
    const rt::Lock lock(mutex_);
    if (e->type() != wake_type()) return QObject::event(e);
    batch.swap(work_);
    woken_ = false;
  }
  std::vector<std::function<void()>> redraws;
  auto run = [this](std::function<void()>& work) {
    pending_.fetch_sub(1);
    work();
  };
  auto run_redraws = [&] {
    for (auto& work : redraws) run(work);
    redraws.clear();
  };
  for (Work& work : batch) {
    switch (work.kind) {
      case Kind::Redraw:
        redraws.push_back(std::move(work.run));
        break;
      case Kind::NewWindow:
        run(work.run);
        break;
      case Kind::InTurn:
        run_redraws();
        run(work.run);
        break;
    }
  }
  run_redraws();
  return true;
}

}  // namespace qtd
