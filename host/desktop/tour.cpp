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

bool save_picture(Desktop& desktop, const QString& file) {
  // Encoded in memory first: the PNG writer leaks its row buffers when the file
  // under it fails, and the disk's failure is ours to report anyway.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !desktop.picture().save(&buffer, "PNG")) return false;
  // Written beside the file and put in its place only when whole: a full disk
  // must not leave half a picture, nor destroy the one that was there.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (out.write(png) != png.size()) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

QStringList run_tour(Desktop& desktop, const QString& folder, QString& error) {
  QStringList written;
  QDir().mkpath(folder);
  auto shot = [&](const QString& name) {
    const QString file = QDir(folder).absoluteFilePath(name);
    if (!save_picture(desktop, file)) {
      error = "cannot write " + file;
      return false;
    }
    written << file;
    return true;
  };
  qtd::QtDisplay& display = desktop.display();
  qtd::WindowView* panel = desktop.panel();
  if (panel == nullptr) {
    error = "the navigation panel did not open";
    return written;
  }
  auto* list = dynamic_cast<qtd::ListControl*>(panel->control(Ordav::Field::LIST1));
  auto* expand = qobject_cast<QPushButton*>(panel->control(Ordav::Field::BUTTON7));
  auto* find = qobject_cast<QLineEdit*>(panel->control(Ordav::Field::LOC_FIND));
  auto* exact = qobject_cast<QCheckBox*>(panel->control(Ordav::Field::LOC_EXACT));
  if (list == nullptr || expand == nullptr || find == nullptr || exact == nullptr) {
    error = "the panel lacks one of its controls";
    return written;
  }

  display.settle();
  if (!shot("01-panel.png")) return written;

  expand->click();
  display.settle();
  if (!shot("02-expandido.png")) return written;

  // Ticking the box and typing "registro" finds the branch "Registro".
  exact->click();
  find->setFocus();
  find->setText("registro");
  find->setModified(true);
  key(find, Qt::Key_Return);
  display.settle();
  if (!shot("03-busqueda.png")) return written;

  // A double click on "Preparacion del Analisis" starts its procedure.
  const qtd::RowsModel& rows = list->rows();
  int32_t target = 0;
  for (int32_t p = 1; p <= rows.count() && target == 0; ++p) {
    if (rows.row(p).text.rfind("Preparacion del Analisis", 0) == 0) target = p;
  }
  if (target == 0) {
    error = "the tree has no row \"Preparacion del Analisis\"";
    return written;
  }
  const std::size_t before = display.views().size();
  list->scrollTo(rows.index_of(target));
  double_click(list->viewport(), list->visualRect(rows.index_of(target)).center());
  display.settle();
  if (display.views().size() <= before) {
    error = "the double click opened no window";
    return written;
  }
  if (!shot("04-procedimiento.png")) return written;

  // Alt+F12 asks whether to define security; the tour answers Cancel.
  list->setFocus();
  key(list, Qt::Key_F12, Qt::AltModifier);
  if (!wait_for([&] { return !display.open_boxes().empty(); })) {
    error = "Alt+F12 showed no question";
    return written;
  }
  QCoreApplication::processEvents();
  if (!shot("05-pregunta.png")) return written;
  QMessageBox* box = display.open_boxes().front();
  if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) cancel->click();
  wait_for([&] { return display.open_boxes().empty(); });
  display.settle();
  return written;
}

}  // namespace host
