// What the toolkit floors share with each other and with the host's main window: its
// style, title and work area, nothing of ours beyond that.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QStyleFactory>

namespace bench_qt {

inline void dress_main_window(QMainWindow& main) {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  main.setWindowTitle("Corvena");
  main.setCentralWidget(new QMdiArea);
}

}  // namespace bench_qt
