// The cold-start measure: once a widget has been painted showing what it should, the
// shared objects loaded and the peak resident memory so far, then "painted", on
// standard output; then the run ends. The host and the toolkit's floors in the
// benchmarks report it the same way, so they are measured alike.
#pragma once

#include <link.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <utility>

namespace host {

// One line of the measure's report on standard output, written at once.
inline void report_line(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// "objects N": the shared objects loaded now; "peak-kib N": the peak resident memory.
inline void report_what_is_loaded() {
  int objects = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* count) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ++*static_cast<int*>(count);
        return 0;
      },
      &objects);
  std::printf("objects %d\n", objects);
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      long kib = 0;
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) std::printf("peak-kib %ld\n", kib);
    }
    std::fclose(status);
  }
}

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
        report_what_is_loaded();
        report_line("painted");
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
