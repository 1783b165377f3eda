/*
 * Installs callbacks on the desktop for runs without a person: the functions that take a Desktop
 * return at once, and the work is done later, when a view or the panel opens. The callbacks hold
 * the desktop, the command and the outcome by reference, so all three must outlive the run.
 */
#include "host/desktop/capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "display/qt/tree_list.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/first_paint.h"
#include "host/desktop/tour.h"
#include "interfaces/panel.h"

namespace host {

namespace {

// Tries a real file instead of reading permissions. The probe removes itself on return, but a
// folder made by mkpath stays.
bool writable_folder(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  QTemporaryFile probe(QDir(folder).filePath("probe-XXXXXX"));
  return probe.open();
}

}  // namespace

void report_first_paint(Desktop& desktop) {
  desktop.on_view_opened = [&desktop](qtd::WindowView& view) {
    if (view.thread() != desktop.panel_thread()) return;
    if (auto* list = dynamic_cast<qtd::ListControl*>(view.control(Ordav::Field::LIST1)))
      new FirstPaint(list->viewport(), [list] { return list->rows().count() > 0; });
  };
}

void capture_when_open(Desktop& desktop, const Command& c, base::Partial<QStringList>& outcome) {
  desktop.on_panel_opened = [&desktop, &c, &outcome] {
    if (desktop.panels_opened() != 1) return;  // the first opening only
    // Queued, so the capture runs in the window's thread after the opening callback has returned.
    QMetaObject::invokeMethod(
        &desktop.window(),
        [&desktop, &c, &outcome] {
          if (c.screenshot) {
            desktop.display().settle();
            const QString file = QString::fromLocal8Bit(c.screenshot->c_str());
            if (const auto saved = save_picture(desktop, file); saved) {
              outcome.done << QFileInfo(file).absoluteFilePath();
            } else {
              outcome.stop(saved.fault());
            }
          }
          if (c.tour && outcome.ok()) {
            base::Partial<QStringList> tour =
                run_tour(desktop, QString::fromLocal8Bit(c.tour->c_str()));
            // Pictures finished before the tour stopped are still reported. A failed screenshot
            // means the tour does not start.
            outcome.done << tour.done;
            outcome.stopped = std::move(tour.stopped);
          }
          QCoreApplication::exit(outcome.ok() ? 0 : 1);
        },
        Qt::QueuedConnection);
  };
}

QString default_tour_folder() {
  QString here = QDir::current().absoluteFilePath("out/tour");
  if (writable_folder(here)) return here;
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) cache = QDir::temp().absolutePath();
  // This fallback is returned without being created or probed.
  return QDir(cache).absoluteFilePath("ordav/tour");
}

}  // namespace host
