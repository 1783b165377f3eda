#include "host/desktop/tour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>

#include "display/qt/tree_list.h"
#include "host/desktop/desktop_app.h"
#include "interfaces/panel.h"

namespace host {

namespace {

void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, k, mods);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, k, mods);
  QCoreApplication::sendEvent(target, &release);
}

void double_click(QWidget* target, QPoint at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, local, global, Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
  }
}

// Serves the GUI until `done` holds, for at most `ms` milliseconds.
template <class F>
bool wait_for(F done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace

base::Result<void> save_picture(Desktop& desktop, const QString& file) {
  const auto cannot = [&file](const QString& why) {
    return base::Fault{"cannot write " + file.toStdString(), why.toStdString()};
  };
  // Encoded in memory first: the PNG writer leaks its row buffers when the file
  // under it fails, and the disk's failure is ours to report anyway.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !desktop.picture().save(&buffer, "PNG"))
    return cannot("the picture could not be encoded");
  // Written beside the file and put in its place only when whole: a full disk
  // must not leave half a picture, nor destroy the one that was there.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return cannot(out.errorString());
  if (out.write(png) != png.size()) {
    const QString why = out.errorString();
    out.cancelWriting();
    return cannot(why);
  }
  if (!out.commit()) return cannot(out.errorString());
  return base::Done();
}

base::Partial<QStringList> run_tour(Desktop& desktop, const QString& folder) {
  base::Partial<QStringList> tour;
  const auto stop = [&tour](std::string what) -> base::Partial<QStringList>& {
    return tour.stop({std::move(what), {}});
  };
  QDir().mkpath(folder);
  auto shot = [&](const QString& name) {
    const QString file = QDir(folder).absoluteFilePath(name);
    if (const auto saved = save_picture(desktop, file); !saved) {
      tour.stop(saved.fault());
      return false;
    }
    tour.done << file;
    return true;
  };
  qtd::QtDisplay& display = desktop.display();
  qtd::WindowView* panel = desktop.panel();
  if (panel == nullptr) return stop("the navigation panel did not open");
  auto* list = dynamic_cast<qtd::ListControl*>(panel->control(Ordav::Field::LIST1));
  auto* expand = qobject_cast<QPushButton*>(panel->control(Ordav::Field::BUTTON7));
  auto* find = qobject_cast<QLineEdit*>(panel->control(Ordav::Field::LOC_FIND));
  auto* exact = qobject_cast<QCheckBox*>(panel->control(Ordav::Field::LOC_EXACT));
  if (list == nullptr || expand == nullptr || find == nullptr || exact == nullptr)
    return stop("the panel lacks one of its controls");

  display.settle();
  if (!shot("01-panel.png")) return tour;

  expand->click();
  display.settle();
  if (!shot("02-expandido.png")) return tour;

  // Ticking the box and typing "registro" finds the branch "Registro".
  exact->click();
  find->setFocus();
  find->setText("registro");
  find->setModified(true);
  key(find, Qt::Key_Return);
  display.settle();
  if (!shot("03-busqueda.png")) return tour;

  // A double click on "Preparacion del Analisis" starts its procedure.
  const qtd::RowsModel& rows = list->rows();
  int32_t target = 0;
  for (int32_t p = 1; p <= rows.count() && target == 0; ++p) {
    if (rows.row(p).text.rfind("Preparacion del Analisis", 0) == 0) target = p;
  }
  if (target == 0) return stop("the tree has no row \"Preparacion del Analisis\"");
  const std::size_t before = display.views().size();
  list->scrollTo(rows.index_of(target));
  double_click(list->viewport(), list->visualRect(rows.index_of(target)).center());
  display.settle();
  if (display.views().size() <= before) return stop("the double click opened no window");
  if (!shot("04-procedimiento.png")) return tour;

  // Alt+F12 asks whether to define security; the tour answers Cancel.
  list->setFocus();
  key(list, Qt::Key_F12, Qt::AltModifier);
  if (!wait_for([&] { return !display.open_boxes().empty(); }))
    return stop("Alt+F12 showed no question");
  QCoreApplication::processEvents();
  if (!shot("05-pregunta.png")) return tour;
  QMessageBox* box = display.open_boxes().front();
  if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) cancel->click();
  wait_for([&] { return display.open_boxes().empty(); });
  display.settle();
  return tour;
}

}  // namespace host
