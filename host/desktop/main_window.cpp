#include "host/desktop/main_window.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>

namespace host {

MainWindow::MainWindow(const QString& title) {
  setObjectName("main");
  setWindowTitle(title);
  area_ = new QMdiArea(this);
  area_->setObjectName("work area");
  area_->setBackground(QColor(0x5F, 0x77, 0x8C));
  setCentralWidget(area_);

  notice_ = new QLabel(this);
  notice_->setObjectName("notice");
  statusBar()->addWidget(notice_, 1);

  QMenu* file = menuBar()->addMenu("&Archivo");
  QAction* quit = file->addAction("&Salir");
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, [this] { close(); });

  QMenu* view = menuBar()->addMenu("&Ver");
  show_panel_ = view->addAction("Mostrar el &panel de navegacion");
  show_panel_->setObjectName("show panel");
  show_panel_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  show_panel_->setStatusTip("Vuelve a mostrar el panel de navegacion");
  connect(show_panel_, &QAction::triggered, this, [this] {
    if (on_show_panel) on_show_panel();
  });

  QMenu* windows = menuBar()->addMenu("Ve&ntanas");
  connect(windows->addAction("En &cascada"), &QAction::triggered, area_,
          &QMdiArea::cascadeSubWindows);
  connect(windows->addAction("En &mosaico"), &QAction::triggered, area_, &QMdiArea::tileSubWindows);
  resize(1024, 720);
}

void MainWindow::show_notice(const QString& text) { notice_->setText(text); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Every window closes and every thread ends before the main window goes.
  if (!closing_ && on_close_requested) {
    closing_ = true;
    on_close_requested();
  }
  event->accept();
}

}  // namespace host
