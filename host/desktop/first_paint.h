// The cold-start measure: "painted" on standard output once a widget has been
// painted showing what it should, then the run ends. The host and the toolkit's floor
// in the benchmarks print it the same way, so the two are timed alike.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <utility>

namespace host {

class FirstPaint final : public QObject {
 public:
  // Watches `widget`; a paint counts once `ready` holds (always, when not given).
  explicit FirstPaint(QWidget* widget, std::function<bool()> ready = {})
      : QObject(widget), ready_(std::move(ready)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !done_ && (!ready_ || ready_())) {
      done_ = true;
      QTimer::singleShot(0, [] {
        std::fputs("painted\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  std::function<bool()> ready_;
  bool done_ = false;
};

}  // namespace host
