// The toolkit's floor for the panel's cold start: a main window with a work area, a
// dock and a tree view of the navigation tree's 21 rows, collapsed to its branches.
// Prints "painted" once the tree has been painted with its rows, then exits.
#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTreeView>
#include <cstdio>
#include <vector>

#include "bench/qt/minimal_window.h"
#include "host/desktop/first_paint.h"

namespace {

// Builds a static tree in a docked view and enters the event loop. The rows are a flat list in
// display order, each with its depth, and main turns them into nested items with a stack of the
// current ancestors. The paint watcher is attached before the window is shown, so the first paint
// cannot be missed.
struct Row {
  const char* text;
  int depth;
};
// Depth starts at 1 and may rise by at most one from a row to the next; a larger jump would leave
// a null parent on the stack in main.
const std::vector<Row> kRows = {{"Administracion", 1},
                                {"Modulo de Administracion", 2},
                                {"Corvena", 1},
                                {"Transacciones", 2},
                                {"Calificacion de Factores", 3},
                                {"Analisis", 3},
                                {"Consultas", 2},
                                {"De Preparacion", 3},
                                {"De Calificacion", 3},
                                {"Empleados", 3},
                                {"Informes", 2},
                                {"Registro", 2},
                                {"Preparacion del Analisis", 3},
                                {"Factores Integrales", 3},
                                {"Oficios", 3},
                                {"Niveles", 3},
                                {"Ayuda", 2},
                                {"Ayuda", 1},
                                {"Registro", 2},
                                {"Buscar Ayuda sobre...", 2},
                                {"Generar Ayuda sobre...", 2}};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow main;
  bench_qt::dress_main_window(main);
  main.statusBar()->showMessage("Panel abierto");
  auto* dock = new QDockWidget("Sistema de Corvena", &main);
  auto* model = new QStandardItemModel(&main);
  std::vector<QStandardItem*> parents{model->invisibleRootItem()};
  for (const Row& r : kRows) {
    // Keeps the invisible root and the ancestors above this depth. After "Analisis" (3) the stack
    // holds root, "Corvena", "Transacciones" and "Analisis"; "Consultas" (2) cuts it to root and
    // "Corvena", so it lands under "Corvena".
    parents.resize(static_cast<std::size_t>(r.depth));
    auto* item = new QStandardItem(r.text);
    parents.back()->appendRow(item);
    parents.push_back(item);
  }
  auto* tree = new QTreeView;
  tree->setHeaderHidden(true);
  // The view does not take ownership of the model, which belongs to the main window.
  tree->setModel(model);
  QFont bold = tree->font();
  bold.setBold(true);
  tree->setFont(bold);
  // An item view paints its rows on its viewport, so that is the widget watched.
  new host::FirstPaint(tree->viewport());
  dock->setWidget(tree);
  main.addDockWidget(Qt::LeftDockWidgetArea, dock);
  main.resize(1024, 720);
  main.show();
  return QApplication::exec();
}
