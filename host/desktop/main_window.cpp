#include "host/desktop/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "host/desktop/help.h"

namespace host {

namespace {

// The designed size, and what a window manager's frame takes around it.
constexpr QSize kDesigned(1024, 720);
constexpr QSize kFrameAllowance(16, 48);

// A menu's action whose keys work wherever the focus is in the program, a floating
// panel included.
QAction* everywhere_action(QMenu* menu, const QString& text, const char* name,
                           const QList<QKeySequence>& keys) {
  QAction* action = menu->addAction(text);
  action->setObjectName(name);
  action->setShortcuts(keys);
  action->setShortcutContext(Qt::ApplicationShortcut);
  return action;
}

}  // namespace

QIcon application_icon() {
  // Drawn once as SVG (assets/icons), rendered at build time into the icon theme's
  // folders beside the program: <prefix>/share/icons/hicolor/NxN/apps/ordav.png.
  QIcon icon;
  const QString base = QCoreApplication::applicationDirPath() + "/../share/icons/hicolor/";
  // The sizes window managers and task bars show; the theme's larger ones are for
  // launchers, which read them from the theme themselves.
  for (int size : {16, 24, 32, 48, 64}) {
    // Named as PNG, so that Qt reads it with its own decoder rather than asking every
    // image plugin whether the file is theirs.
    QImageReader reader(base + QString("%1x%1/apps/ordav.png").arg(size), "png");
    if (const QImage image = reader.read(); !image.isNull())
      icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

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
  show_panel_ = view->addAction("Mostrar el &panel de navegación");
  show_panel_->setObjectName("show panel");
  show_panel_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  show_panel_->setStatusTip("Vuelve a mostrar el panel de navegación");
  connect(show_panel_, &QAction::triggered, this, [this] {
    if (on_show_panel) on_show_panel();
  });
  // Line edits keep Ctrl+K, Ctrl+D and the like for editing; Ctrl+Shift+P is free in
  // every field.
  go_to_ = everywhere_action(view, "&Ir a\u2026", "go to",
                             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)});
  go_to_->setStatusTip("Busca una opción por su nombre y la abre");
  connect(go_to_, &QAction::triggered, this, [this] {
    if (on_go_to) on_go_to();
  });

  QMenu* windows = menuBar()->addMenu("Ve&ntanas");
  windows->setObjectName("windows menu");
  QAction* to_panel = everywhere_action(windows, "Ir al &panel de navegación", "focus panel",
                                        {QKeySequence(Qt::Key_F6)});
  connect(to_panel, &QAction::triggered, this, [this] { focus_panel(); });
  QAction* next = everywhere_action(windows, "Ventana &siguiente", "next window",
                                    {QKeySequence(Qt::CTRL | Qt::Key_Tab)});
  connect(next, &QAction::triggered, this, [this] { cycle(false); });
  // Shift+Tab arrives as Backtab from X; other platforms may say Shift+Tab.
  QAction* previous = everywhere_action(windows, "Ventana &anterior", "previous window",
                                        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});
  connect(previous, &QAction::triggered, this, [this] { cycle(true); });
  windows->addSeparator();
  connect(windows->addAction("En &cascada"), &QAction::triggered, area_,
          &QMdiArea::cascadeSubWindows);
  connect(windows->addAction("En &mosaico"), &QAction::triggered, area_, &QMdiArea::tileSubWindows);
  QAction* close_window = windows->addAction("Ce&rrar la ventana");
  close_window->setObjectName("close window");
  close_window->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  close_window->setStatusTip("Cierra la ventana en la que está (también Escape)");
  connect(close_window, &QAction::triggered, this, [this] { close_current(); });
  windows->addSeparator();
  connect(windows, &QMenu::aboutToShow, this, [this, windows] { list_windows(windows); });

  // A sub-window's own menu closes it with the platform's Close keys (Ctrl+W, Ctrl+F4
  // here); two actions on one key would both stay silent, so Ctrl+W is ours alone.
  connect(area_, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* sub) {
    if (sub == nullptr || sub->systemMenu() == nullptr) return;
    for (QAction* a : sub->systemMenu()->actions()) {
      QList<QKeySequence> keys = a->shortcuts();
      if (keys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_W)) > 0) a->setShortcuts(keys);
    }
  });

  QMenu* help = menuBar()->addMenu("A&yuda");
  help->setObjectName("help menu");
  QAction* guide =
      everywhere_action(help, "&Guía del usuario", "user guide", {QKeySequence(Qt::Key_F1)});
  guide->setStatusTip("Abre la guía del usuario de Corvena");
  connect(guide, &QAction::triggered, this, [this] { show_user_guide(this); });
  QAction* about = help->addAction("&Acerca de Corvena");
  about->setObjectName("about");
  about->setStatusTip("La versión, la licencia, las bibliotecas y el almacén de seguridad en uso");
  connect(about, &QAction::triggered, this,
          [this] { show_about(this, store_in_use ? store_in_use() : QString("ninguno")); });

  resize(kDesigned);
  // A procedure's window, like a floating panel, keeps Tab among its own controls;
  // watching every key press lets Tab go on from its last control instead.
  qApp->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A key reaches a sub-window itself only when the focused control inside it let it
  // pass (the watch over every key press sees it on its way up): Escape there closes
  // the procedure's window.
  if (event->type() == QEvent::KeyPress) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(watched)) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape &&
          (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        sub->close();
        return true;
      }
      return QMainWindow::eventFilter(watched, event);
    }
  }
  if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Tab && mods == Qt::NoModifier) return tab_onward(false);
    if (key->key() == Qt::Key_Backtab && (mods == Qt::ShiftModifier || mods == Qt::NoModifier))
      return tab_onward(true);
  }
  return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::tab_onward(bool back) {
  QWidget* window = current_window();
  QWidget* focus = QApplication::focusWidget();
  if (window == nullptr || focus == nullptr) return false;
  const std::vector<QWidget*> chain = tab_chain(window);
  if (chain.empty()) return false;
  QWidget* edge = back ? chain.front() : chain.back();
  if (focus != edge && !edge->isAncestorOf(focus)) return false;
  if (open_windows().size() < 2) return false;  // nowhere else to go: Qt goes round
  cycle(back, back ? Entry::Last : Entry::First);
  return true;
}

void MainWindow::show_notice(const QString& text) { notice_->setText(text); }

void MainWindow::close_current() {
  // The window the keyboard is in, else the work area's active one; the panel is put
  // away with its own button, not closed from here.
  QWidget* window = current_window();
  auto* sub = qobject_cast<QMdiSubWindow*>(window);
  if (sub == nullptr && window == nullptr) sub = area_->activeSubWindow();
  if (sub != nullptr) sub->close();
}

QDockWidget* MainWindow::panel_dock() const {
  const auto docks = findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly);
  return docks.isEmpty() ? nullptr : docks.front();
}

std::vector<QWidget*> MainWindow::open_windows() const {
  std::vector<QWidget*> out;
  if (QDockWidget* dock = panel_dock(); dock != nullptr && dock->isVisible()) out.push_back(dock);
  for (QMdiSubWindow* sub : area_->subWindowList(QMdiArea::CreationOrder)) {
    if (sub->isVisible()) out.push_back(sub);
  }
  return out;
}

QWidget* MainWindow::current_window() const {
  QWidget* focus = QApplication::focusWidget();
  for (QWidget* w : open_windows()) {
    if (focus != nullptr && (w == focus || w->isAncestorOf(focus))) return w;
  }
  return nullptr;
}

std::vector<QWidget*> MainWindow::tab_chain(QWidget* window) {
  std::vector<QWidget*> chain;
  QWidget* w = window;
  for (int steps = 0; steps < 2000; ++steps) {
    w = w->nextInFocusChain();
    if (w == window) break;
    if (window->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus) != 0)
      chain.push_back(w);
  }
  return chain;
}

void MainWindow::go_to(QWidget* window, Entry entry) {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window)) {
    activateWindow();
    area_->setActiveSubWindow(sub);
  } else if (auto* dock = qobject_cast<QDockWidget*>(window);
             dock != nullptr && dock->isFloating()) {
    dock->raise();
    dock->activateWindow();
  } else {
    activateWindow();
  }
  const std::vector<QWidget*> chain = tab_chain(window);
  if (chain.empty()) return;
  QWidget* target = entry == Entry::Last ? chain.back() : chain.front();
  if (entry == Entry::Remembered) {
    QWidget* inner = qobject_cast<QMdiSubWindow*>(window) != nullptr
                         ? qobject_cast<QMdiSubWindow*>(window)->widget()
                         : qobject_cast<QDockWidget*>(window)->widget();
    QWidget* last = inner != nullptr ? inner->focusWidget() : nullptr;
    if (last != nullptr && std::find(chain.begin(), chain.end(), last) != chain.end())
      target = last;
  }
  target->setFocus(entry == Entry::Last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

void MainWindow::cycle(bool back, Entry entry) {
  const std::vector<QWidget*> windows = open_windows();
  if (windows.empty()) return;
  const auto at = std::find(windows.begin(), windows.end(), current_window());
  const auto n = static_cast<std::ptrdiff_t>(windows.size());
  std::ptrdiff_t i = at == windows.end() ? (back ? 0 : -1) : at - windows.begin();
  i = ((back ? i - 1 : i + 1) % n + n) % n;
  go_to(windows[static_cast<std::size_t>(i)], entry);
}

void MainWindow::focus_panel() {
  QDockWidget* dock = panel_dock();
  if (dock != nullptr && dock->isVisible()) {
    go_to(dock);
    return;
  }
  if (dock == nullptr || !on_show_panel) return;
  // Put away: ask for it, and give it the focus once it shows.
  if (!focus_when_shown_) {
    focus_when_shown_ = true;
    connect(
        dock, &QDockWidget::visibilityChanged, this,
        [this, dock](bool visible) {
          if (!visible || !focus_when_shown_) return;
          focus_when_shown_ = false;
          go_to(dock);
        },
        Qt::SingleShotConnection);
  }
  on_show_panel();
}

void MainWindow::list_windows(QMenu* menu) {
  for (QAction* a : listed_) {
    menu->removeAction(a);
    a->deleteLater();
  }
  listed_.clear();
  QWidget* current = current_window();
  int number = 1;
  for (QWidget* w : open_windows()) {
    const QString label = number <= 9 ? QString("&%1 %2").arg(number).arg(w->windowTitle())
                                      : QString("%1 %2").arg(number).arg(w->windowTitle());
    QAction* a = menu->addAction(label);
    a->setObjectName("window " + QString::number(number));
    a->setCheckable(true);
    a->setChecked(w == current);
    connect(a, &QAction::triggered, this, [this, w] {
      for (QWidget* still : open_windows()) {
        if (still == w) go_to(w);
      }
    });
    listed_.push_back(a);
    ++number;
  }
  if (listed_.empty()) {
    QAction* none = menu->addAction("(ninguna ventana abierta)");
    none->setEnabled(false);
    listed_.push_back(none);
  }
}

void MainWindow::come_forward() {
  // A window not shown yet shows itself soon enough, in front.
  if (!isVisible()) return;
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr || !front->isVisible()) front = this;
  front->raise();
  front->activateWindow();
}

void MainWindow::fit_to_screen() {
  const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  const QRect free = s->availableGeometry();
  const QSize room = free.size() - kFrameAllowance;
  const QSize size = kDesigned.boundedTo(room).expandedTo(QSize(320, 240));
  resize(size);
  // move() places the frame, title bar included: centre the frame on the screen.
  const QSize frame = size + kFrameAllowance;
  move(free.left() + std::max(0, (free.width() - frame.width()) / 2),
       free.top() + std::max(0, (free.height() - frame.height()) / 2));
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (icon_set_) return;
  icon_set_ = true;
  // Decoding the icon is no part of drawing the first frame: it follows right after.
  QTimer::singleShot(0, this, [this] {
    if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(application_icon());
    setWindowIcon(QApplication::windowIcon());
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Every window closes and every thread ends before the main window goes.
  if (!closing_ && on_close_requested) {
    closing_ = true;
    on_close_requested();
  }
  event->accept();
}

}  // namespace host
