// The desktop host through its real widgets, offscreen: the panel's docking, the
// tree's nodes, the find box, the security question, starting procedures, putting
// the panel away and bringing it back, and the settings the session comes from.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <functional>

#include "display/qt/application.h"
#include "display/qt/colours.h"
#include "host/desktop/session.h"
#include "host/desktop/single_instance.h"
#include "modules/rundel/rundel.h"
#include "runtime/thread.h"
#include "tests/qt/desktop_harness.h"

namespace {

// The three root rows, which are what shown_texts gives while the whole tree is closed.
const QStringList kBranches{"Administracion", "Corvena", "Ayuda"};

// The panel's controls that are on screen, their rectangles in the panel's terms.
struct Placed {
  QString name;
  // Kept so that a test can tell a container from a real overlap: the sheet surrounds the controls
  // that lie on it.
  QWidget* widget;
  QRect at;
};
std::vector<Placed> placed_controls(qtd::WindowView* panel) {
  std::vector<Placed> out;
  for (const rt::ControlDescription& d : panel->description().controls) {
    if (d.kind == rt::ControlKind::Tab) continue;  // its sheet's page, not a control of its own
    QWidget* w = panel->control(d.field);
    // isVisibleTo asks about the control relative to the panel, so one hidden by control security
    // is left out whatever the state of the windows around the panel.
    if (w == nullptr || !w->isVisibleTo(panel)) continue;
    // Controls on the tab have its page as parent, so their own geometry would be in the page's
    // terms; mapping to the panel makes the rectangles comparable.
    out.push_back(
        {QString::fromStdString(d.name), w, QRect(w->mapTo(panel, QPoint(0, 0)), w->size())});
  }
  return out;
}

// Types `text` as a keyboard would, letters beyond ASCII included.
void type_text(QWidget* w, const QString& text) {
  for (const QChar c : text) {
    // The key code stays unknown and the character travels as the event's text, which is what a
    // line edit inserts. sendEvent delivers before it returns, so events on the stack are enough.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

// The palette in force while a test runs, and the one before it back afterwards.
class PaletteFor {
 public:
  // The old palette is saved in the initialiser, before the new one is set. With dark false the
  // palette is left as it is.
  explicit PaletteFor(bool dark) : before_(QApplication::palette()) {
    if (dark) QApplication::setPalette(qtd::dark_palette());
  }
  // A failed QVERIFY returns from the test function at once; restoring in the destructor keeps the
  // dark palette from leaking into the next test even then.
  ~PaletteFor() { QApplication::setPalette(before_); }
  PaletteFor(const PaletteFor&) = delete;
  PaletteFor& operator=(const PaletteFor&) = delete;

 private:
  QPalette before_;
};

// The other settings of the session keep their defaults.
host::Session session_floating(const char* floating) {
  host::Session s;
  s.floating = floating;
  return s;
}

}  // namespace

// Drives one desktop through the whole run: initTestCase builds the harness, most tests open a
// panel under a session of their own, and cleanup closes the windows between tests. Qt Test runs
// the slots in the order they are declared, which matters for the last one, since it closes the
// main window and nothing after it could open a panel. Input goes in through the widgets, settle
// lets the panel's thread answer, and the checks then read widgets, rows and notices.
class DesktopTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { harness_ = std::make_unique<DesktopHarness>(); }
  void cleanupTestCase() { harness_.reset(); }
  void cleanup() { harness_->close_windows(); }

  // Either case of S floats the panel; N and an empty setting dock it.
  void panel_docks_left_or_floats_data() {
    QTest::addColumn<QString>("floating");
    QTest::addColumn<bool>("floats");
    QTest::newRow("S") << "S" << true;
    QTest::newRow("s") << "s" << true;
    QTest::newRow("N") << "N" << false;
    QTest::newRow("blank") << "" << false;
  }
  void panel_docks_left_or_floats() {
    QFETCH(QString, floating);
    QFETCH(bool, floats);
    QVERIFY(harness_->open_panel(session_floating(floating.toLatin1().constData())));
    QDockWidget* dock = harness_->dock();
    QVERIFY(dock != nullptr);
    QVERIFY(dock->isVisible());
    QCOMPARE(dock->windowTitle(), QString("Sistema de Corvena"));
    QCOMPARE(dock->isFloating(), floats);
    if (floats) {
      // A floating panel may be docked at the left or the top, a docked one keeps to the left.
      QCOMPARE(dock->allowedAreas(), Qt::LeftDockWidgetArea | Qt::TopDockWidgetArea);
      harness_->keep_screenshot("desktop-floating.png");
    } else {
      QCOMPARE(harness_->desktop().window().dockWidgetArea(dock), Qt::LeftDockWidgetArea);
      QCOMPARE(dock->allowedAreas(), Qt::LeftDockWidgetArea);
      harness_->keep_screenshot("desktop-opened.png");
    }
    QVERIFY(dock->features().testFlag(QDockWidget::DockWidgetFloatable));
    // There is no close box on the dock; the panel is put away with its own hide button, which the
    // tests below press.
    QVERIFY(!dock->features().testFlag(QDockWidget::DockWidgetClosable));
    QCOMPARE(harness_->shown_texts(), kBranches);
    QCOMPARE(harness_->desktop().window().notice()->text(), QString("Panel abierto"));
  }

  void panel_looks_as_described() {
    QVERIFY(harness_->open_panel());
    qtd::ListControl* tree = harness_->tree();
    QVERIFY(tree != nullptr);
    QVERIFY(tree->font().bold());
    QCOMPARE(tree->viewport()->cursor().shape(), Qt::BitmapCursor);  // mano.cur
    QCOMPARE(tree->rows().data(tree->rows().index_of(1), Qt::ToolTipRole).toString(),
             QString("Nombre del Procedimiento"));
    for (const char* name : {"?BUTTON7", "?BUTTON4", "?BUTTON8"}) {
      auto* b = qobject_cast<QPushButton*>(harness_->control(name));
      QVERIFY2(b != nullptr && !b->icon().isNull(), name);
    }
    QCOMPARE(qobject_cast<QPushButton*>(harness_->control("?BUTTON7"))->text(),
             QString("&Expandir Todo"));
    auto* drop = qobject_cast<QComboBox*>(harness_->control("?LIST2"));
    // As many entries as the tree has rows when fully expanded, closed branches included.
    QCOMPARE(drop->count(), 21);
    QCOMPARE(drop->maxVisibleItems(), 35);
    QCOMPARE(qobject_cast<QLineEdit*>(harness_->control("?LOC:FIND"))->maxLength(), 255);
    QCOMPARE(harness_->control("?LOC:FIND")->statusTip(), QString("Buscar"));
    QCOMPARE(harness_->control("?LOC:EXACT")->toolTip(), QString("Buscar Exactamente"));
    // A control's status message shows in the status bar while it has the focus.
    QStatusBar* status = harness_->desktop().window().statusBar();
    // The message follows the focus: the find box says "Buscar", the check box "Exactamente", and
    // the tree, having none, empties the bar.
    harness_->control("?LOC:FIND")->setFocus();
    QCOMPARE(status->currentMessage(), QString("Buscar"));
    harness_->control("?LOC:EXACT")->setFocus();
    QCOMPARE(status->currentMessage(), QString("Exactamente"));
    tree->setFocus();
    QCOMPARE(status->currentMessage(), QString());
    harness_->settle();
    // Drawn exactly, controls on the tab sit on its page, where the window's layout
    // puts them.
    harness_->panel()->set_drawing(qtd::Drawing::Exact);
    harness_->settle();
    QWidget* find = harness_->control("?LOC:FIND");
    // Positions are checked through the panel's own dialog units, so (7, 17) becomes whatever
    // pixels its font gives and the test does not depend on the font installed.
    const qtd::DialogUnits& u = harness_->panel()->units();
    QCOMPARE(find->mapTo(harness_->panel(), QPoint(0, 0)), QPoint(u.x_px(7), u.y_px(17)));
    // The selected row is white on orange.
    tree->setFocus();
    // Down moves the selection from the first row to the second, whose colours are read next.
    QTest::keyClick(tree, Qt::Key_Down);
    harness_->settle();
    QCOMPARE(
        tree->rows().data(tree->rows().index_of(2), qtd::RowsModel::SelectedBg).value<QColor>(),
        QColor(251, 170, 47));
  }

  // Goes through both buttons and then the mnemonic, comparing the rows shown each time: 21 when
  // expanded, the three roots when collapsed.
  void expand_and_collapse_change_what_the_tree_shows() {
    QVERIFY(harness_->open_panel());
    auto* expand = qobject_cast<QPushButton*>(harness_->control("?BUTTON7"));
    auto* collapse = qobject_cast<QPushButton*>(harness_->control("?BUTTON8"));
    QTest::mouseClick(expand, Qt::LeftButton);
    harness_->settle();
    QCOMPARE(harness_->shown_texts().size(), 21);
    harness_->keep_screenshot("desktop-expanded.png");
    QTest::mouseClick(collapse, Qt::LeftButton);
    harness_->settle();
    QCOMPARE(harness_->shown_texts(), kBranches);

    // Alt+E is the mnemonic of "&Expandir Todo" (the button animates its click).
    harness_->tree()->setFocus();
    int clicks = 0;
    connect(expand, &QPushButton::clicked, this, [&] { ++clicks; });
    QTest::keyClick(harness_->tree(), Qt::Key_E, Qt::AltModifier);
    // The click comes some time after the key because of the animation, so it is waited for first;
    // settling before it had fired would find nothing to wait for.
    QTRY_COMPARE(clicks, 1);
    harness_->settle();
    QCOMPARE(harness_->shown_texts().size(), 21);
    QTest::mouseClick(collapse, Qt::LeftButton);
    harness_->settle();
  }

  // The open or closed state must survive a redisplay by the panel's thread, so after each change
  // the selection is moved to force one and the rows are compared again.
  void a_node_the_user_opens_stays_open() {
    QVERIFY(harness_->open_panel());
    qtd::ListControl* tree = harness_->tree();
    const int32_t corvena = harness_->row_of("Corvena");
    tree->setFocus();
    tree->setCurrentIndex(tree->rows().index_of(corvena));  // sends the selection
    harness_->settle();
    QTest::keyClick(tree, Qt::Key_Right);  // opens the node
    harness_->settle();
    // The three roots plus the five children of "Corvena". The first "Ayuda" is the last of those
    // children, the second is the root.
    const QStringList opened{"Administracion", "Corvena",  "Transacciones", "Consultas",
                             "Informes",       "Registro", "Ayuda",         "Ayuda"};
    QCOMPARE(harness_->shown_texts(), opened);
    // Choosing another row redisplays the window: the node keeps the sign written back.
    QTest::keyClick(tree, Qt::Key_Down);
    harness_->settle();
    QCOMPARE(tree->selected(), harness_->row_of("Transacciones"));
    // The find box follows the selection and takes the text of the chosen row.
    QCOMPARE(qobject_cast<QLineEdit*>(harness_->control("?LOC:FIND"))->text(),
             QString("Transacciones"));
    QCOMPARE(harness_->shown_texts(), opened);
    // Up returns to "Corvena" before Left, because Left acts on the current row. Down then goes
    // straight to the next root and causes the redisplay that shows the node stayed closed.
    QTest::keyClick(tree, Qt::Key_Up);
    QTest::keyClick(tree, Qt::Key_Left);  // closes it again
    harness_->settle();
    QTest::keyClick(tree, Qt::Key_Down);
    harness_->settle();
    QCOMPARE(harness_->shown_texts(), kBranches);
  }

  void typing_into_the_find_box_selects_the_found_row() {
    QVERIFY(harness_->open_panel());
    auto* find = qobject_cast<QLineEdit*>(harness_->control("?LOC:FIND"));
    auto* exact = qobject_cast<QCheckBox*>(harness_->control("?LOC:EXACT"));
    QTest::mouseClick(exact, Qt::LeftButton);
    harness_->settle();
    find->setFocus();
    // Typed in lower case on purpose: the match with "Registro" ignores case even after the exact
    // box was clicked, and the find box then takes the row's own spelling.
    QTest::keyClicks(find, "registro");
    QTest::keyClick(find, Qt::Key_Return);
    harness_->settle();
    QCOMPARE(harness_->tree()->selected(), 12);
    QCOMPARE(find->text(), QString("Registro"));
    // Again: the help branch's "Registro", further down.
    QTest::keyClick(find, Qt::Key_Return);
    harness_->settle();
    QCOMPARE(harness_->tree()->selected(), 19);
    // It lies in the closed help branch, which the search does not open: the branch
    // row is framed instead.
    QCOMPARE(harness_->shown_texts(), kBranches);
    // The mark goes to the nearest row that can be seen: row 19 lies under root 18.
    QCOMPARE(harness_->tree()->marked(), 18);  // the help root "Ayuda"
    // The search grows the list back to the window's height: it stays inside the panel.
    QVERIFY(harness_->tree()->geometry().bottom() < harness_->panel()->height());
    harness_->keep_screenshot("desktop-found.png");
  }

  void not_found_asks_to_start_again() {
    QVERIFY(harness_->open_panel());
    auto* find = qobject_cast<QLineEdit*>(harness_->control("?LOC:FIND"));
    find->setFocus();
    QTest::keyClicks(find, "zzz");
    QTest::keyClick(find, Qt::Key_Return);
    // The box is opened in answer to the panel's thread, some time after the key, so it is waited
    // for and not read at once.
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    QMessageBox* box = harness_->display().open_boxes().front();
    QCOMPARE(box->windowTitle(), QString("Search results"));
    QCOMPARE(box->text(), QString("'zzz' not found.\n\nContinue search from beginning?"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // "No" ends the search. The box has to be answered before settling, since the panel goes no
    // further while its question is open.
    box->button(QMessageBox::No)->click();
    QTRY_VERIFY(harness_->display().open_boxes().empty());
    harness_->settle();
  }

  void alt_f12_asks_the_security_question() {
    host::Session s;
    // The version is part of the session because the title of the question quotes it.
    s.version = "2.5";
    QVERIFY(harness_->open_panel(s));
    QTest::keyClick(harness_->tree(), Qt::Key_F12, Qt::AltModifier);
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    QMessageBox* box = harness_->display().open_boxes().front();
    QCOMPARE(box->text(),
             QString("Define Seguridad en Ordav\n para el Procedimiento :\n ? Ordav:TreeApp"));
    QCOMPARE(box->windowTitle(), QString("ORDAV VERSION 2.5"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::Cancel);
    // Cancel is the default, so a stray Enter does not define security; Escape below also answers
    // with Cancel, and the panel stays.
    QVERIFY(box->defaultButton() == box->button(QMessageBox::Cancel));
    QVERIFY(box->isModal());
    harness_->keep_screenshot("desktop-question.png");
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(harness_->display().open_boxes().empty());
    harness_->settle();
    QVERIFY(harness_->dock()->isVisible());
  }

  void a_double_click_opens_the_procedure_window() {
    QVERIFY(harness_->open_panel());
    // The row is named without accents, while the window it starts has them in its title; the two
    // texts are not interchangeable in a check.
    harness_->open_rows({"Preparacion del Analisis"});
    const auto views = harness_->display().views();
    // The panel and the window just started. Views come in the order they were opened, so the
    // newest is at the back.
    QCOMPARE(views.size(), std::size_t{2});
    qtd::WindowView* procedure = views.back();
    // The procedure runs on a thread of its own, which is why closing its window can end it and
    // leave the panel working.
    QVERIFY(procedure->thread() != harness_->desktop().panel_thread());
    QCOMPARE(procedure->state().procedure, std::string("Pelun:BrwANS"));
    auto* sub = qobject_cast<QMdiSubWindow*>(harness_->display().frame(procedure->id()));
    QVERIFY(sub != nullptr && sub->isVisible());
    QCOMPARE(sub->windowTitle(), QString("Preparación del Análisis"));
    QCOMPARE(harness_->desktop().window().area()->activeSubWindow(), sub);
    QCOMPARE(harness_->desktop().window().notice()->text(),
             QString("Abierto: Preparación del Análisis"));
    harness_->keep_screenshot("desktop-procedure.png");
    // Its close box asks its thread to close it; the window goes when it has.
    const rt::ThreadNo thread = procedure->thread();
    sub->close();
    harness_->settle();
    QCOMPARE(harness_->display().views().size(), std::size_t{1});
    QVERIFY(!rt::is_running(thread));
    // "Definidos por Usuario" starts its procedure the same way.
    QTest::mouseClick(harness_->control("?BUTTON1"), Qt::LeftButton);
    harness_->settle();
    QCOMPARE(harness_->display().views().size(), std::size_t{2});
    QCOMPARE(harness_->display().views().back()->state().procedure, std::string("Dulvo:BrwBAT"));
  }

  void the_hide_button_puts_the_panel_away_and_the_menu_brings_it_back() {
    QVERIFY(harness_->open_panel());
    QTest::mouseClick(harness_->control("?BUTTON4"), Qt::LeftButton);
    harness_->settle();
    QVERIFY(!harness_->dock()->isVisible());
    QCOMPARE(harness_->desktop().window().notice()->text(), QString("Panel oculto"));
    // The menu brings the panel back docked where it was, unlike the show request tested further
    // down, which floats it.
    harness_->desktop().window().show_panel_action()->trigger();
    harness_->settle();
    QVERIFY(harness_->dock()->isVisible());
    QCOMPARE(harness_->desktop().window().dockWidgetArea(harness_->dock()), Qt::LeftDockWidgetArea);
  }

  // The start and the hiding are told in one notice, so the text must name the started window and
  // also say that the panel went away.
  void with_hide_tree_a_start_puts_the_panel_away() {
    host::Session s;
    s.hide_tree = "1";
    QVERIFY(harness_->open_panel(s));
    harness_->open_rows({"Empleados"});
    QVERIFY(!harness_->dock()->isVisible());
    // The title is taken from the started window itself, so the check holds whatever that window
    // is called.
    const qtd::WindowView* started = harness_->display().views().back();
    QCOMPARE(harness_->desktop().window().notice()->text(),
             "Abierto: " + QString::fromStdString(started->state().title) + " (panel oculto)");
  }

  void the_status_bar_never_calls_an_ended_thread_started() {
    QVERIFY(harness_->open_panel());
    // What the panel sends when it hid itself after starting a thread that has
    // already ended again, and when it hid itself without a start.
    for (const int32_t parameter : {999, 0}) {
      // Emptied in each round, or the second would pass on the text left by the first.
      harness_->desktop().window().show_notice({});
      rt::notify(2, 1, parameter);
      QTRY_COMPARE(harness_->desktop().window().notice()->text(), QString("Panel oculto"));
    }
  }

  // Hides the panel first, so that its coming back can be due to nothing but the request.
  void the_show_request_floats_the_panel() {
    QVERIFY(harness_->open_panel());
    QTest::mouseClick(harness_->control("?BUTTON4"), Qt::LeftButton);
    harness_->settle();
    QVERIFY(!harness_->dock()->isVisible());
    // What another tree window sends when the shared queue names a running tree.
    GLO::QVARIA.access()->buffer().THREADNO = harness_->desktop().panel_thread();
    rt::post(rt::ev::ShowRequest, 0, harness_->desktop().panel_thread());
    harness_->settle();
    // The queue is shared and outlives this test; a thread number left in it would still be there
    // for the next panel.
    GLO::QVARIA.access()->buffer().THREADNO = 0;
    QVERIFY(harness_->dock()->isVisible());
    QVERIFY(harness_->dock()->isFloating());
    QCOMPARE(harness_->dock()->allowedAreas(), Qt::LeftDockWidgetArea | Qt::TopDockWidgetArea);
  }

  void choosing_in_the_drop_down_opens_the_tree_at_that_row() {
    QVERIFY(harness_->open_panel());
    auto* drop = qobject_cast<QComboBox*>(harness_->control("?LIST2"));
    drop->setFocus();
    QTest::keyClick(drop, Qt::Key_End);  // "Generar Ayuda sobre...", row 21
    harness_->settle();
    // Positions in the drop-down and in the tree are the same, so the last entry selects row 21.
    // It lies in a closed branch, and choosing it opens the tree until the 21 rows show, where a
    // search would leave the branches closed.
    QCOMPARE(harness_->tree()->selected(), 21);
    QCOMPARE(harness_->shown_texts().size(), 21);
    QCOMPARE(harness_->display().views().size(), std::size_t{1});  // located, not started
  }

  void the_administration_tree_opens_once_and_comes_forward() {
    QVERIFY(harness_->open_panel());
    harness_->expand_all();
    const int32_t admin = harness_->row_of("Modulo de Administracion");
    // Counts by procedure name, not by title, so other windows in the area do not disturb the
    // result.
    auto administration_windows = [&] {
      int n = 0;
      for (qtd::WindowView* v : harness_->display().views())
        n += v->state().procedure == "Jorap:TreeApp" ? 1 : 0;
      return n;
    };
    harness_->double_click_row(admin);
    harness_->settle();
    QCOMPARE(administration_windows(), 1);
    QMdiArea* area = harness_->desktop().window().area();
    // The pointer is kept to prove identity: at the end the same window must be active, not a new
    // one with the same contents.
    QMdiSubWindow* jorap = area->activeSubWindow();
    // Another procedure comes in front; choosing the row again brings the tree back.
    harness_->double_click_row(harness_->row_of("Empleados"));
    harness_->settle();
    QVERIFY(area->activeSubWindow() != jorap);
    harness_->double_click_row(admin);
    harness_->settle();
    QCOMPARE(administration_windows(), 1);
    QCOMPARE(area->activeSubWindow(), jorap);
  }

  void the_tree_takes_the_size_the_window_manager_gives_it() {
    QVERIFY(harness_->open_panel());
    harness_->panel()->set_drawing(qtd::Drawing::Exact);  // the runtime's geometry, as is
    QDockWidget* dock = harness_->dock();
    QMainWindow& main = harness_->desktop().window();
    // Both directions are changed, 90 pixels wider and 40 higher, so that a list still at its
    // first size would fail the checks below.
    main.resizeDocks({dock}, {dock->width() + 90}, Qt::Horizontal);
    main.resize(main.width(), main.height() + 40);
    harness_->settle();
    const qtd::DialogUnits& u = harness_->panel()->units();
    const QRect list = harness_->tree()->geometry();
    // Width W - 9 and height H - 89, W and H the panel's area in dialog units.
    const QSize area = harness_->panel()->size();
    // Pixels go to dialog units and back with rounding each way, hence the tolerance of one pixel.
    // A panel 200 units wide, for example, must hold a list 191 units wide.
    QVERIFY(std::abs(list.width() - u.x_px(u.x_dlu(area.width()) - 9)) <= 1);
    QVERIFY(std::abs(list.height() - u.y_px(u.y_dlu(area.height()) - 89)) <= 1);
    QCOMPARE(list.topLeft(), QPoint(u.x_px(4), u.y_px(61)));
  }

  // The denied name is the panel's own procedure, so its thread ends without a window and
  // open_panel reports false.
  void a_refused_user_gets_no_panel() {
    host::Session s;
    s.denied = {"Ordav:TreeApp"};
    QVERIFY(!harness_->open_panel(s));
    QVERIFY(harness_->display().views().empty());
  }

  void control_security_greys_or_hides() {
    host::Session s;
    s.control_security = "1";
    // Two outcomes of the same rule: "D" leaves the button visible but disabled, a blank hides it.
    // "?BUTTON8" has no entry and must stay enabled. The names match the panel's controls although
    // their case differs.
    s.controls = {{"?Button7", "1", "D"}, {"?Button4", "1", " "}};
    QVERIFY(harness_->open_panel(s));
    QWidget* expand = harness_->control("?BUTTON7");
    QWidget* hide = harness_->control("?BUTTON4");
    QVERIFY(expand->isVisible() && !expand->isEnabled());
    QVERIFY(!hide->isVisible());
    QVERIFY(harness_->control("?BUTTON8")->isEnabled());
  }

  // Drawn fitted, the panel keeps every control whole at any width its dock allows:
  // nothing overlaps, nothing is cut off, each control has what its content needs.
  void fitted_layout_holds_at_every_dock_width_data() {
    QTest::addColumn<int>("width");  // asked of the dock; 0: its least
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("secured");  // the hide button hidden by control security
    QTest::addColumn<QString>("picture");
    QTest::newRow("least, light") << 0 << false << false << "panel-narrow-light.png";
    QTest::newRow("as designed, light") << 310 << false << false << "panel-designed-light.png";
    QTest::newRow("wide, light") << 520 << false << false << "panel-wide-light.png";
    QTest::newRow("least, dark") << 0 << true << false << "panel-narrow-dark.png";
    QTest::newRow("as designed, dark") << 310 << true << false << "panel-designed-dark.png";
    QTest::newRow("wide, dark") << 520 << true << false << "panel-wide-dark.png";
    // A width the dock cannot take: the panel must stay at its least width and the layout hold
    // there.
    QTest::newRow("below the least") << 60 << false << false << "";
    QTest::newRow("a control hidden") << 0 << false << true << "";
  }
  void fitted_layout_holds_at_every_dock_width() {
    QFETCH(int, width);
    QFETCH(bool, dark);
    QFETCH(bool, secured);
    QFETCH(QString, picture);
    // Set before the panel opens, so that the panel is built in the palette under test.
    const PaletteFor palette(dark);
    host::Session s;
    if (secured) {
      s.control_security = "1";
      s.controls = {{"?Button4", "1", " "}};
    }
    QVERIFY(harness_->open_panel(s));
    qtd::WindowView* panel = harness_->panel();
    QCOMPARE(panel->drawing_mode(), qtd::Drawing::Fitted);
    QDockWidget* dock = harness_->dock();
    QMainWindow& main = harness_->desktop().window();
    // Asked of the panel itself, because what its controls need depends on the font; the range
    // that follows catches a hint that is nearly nothing or far too wide.
    const int least = panel->minimumSizeHint().width();
    QVERIFY(least > 100 && least < 400);  // a sensible least width, not a token one
    main.resizeDocks({dock}, {width == 0 ? least : width}, Qt::Horizontal);
    // Expanded after the resize, so the layout is checked with the longest list the tree can show
    // and after a redisplay.
    harness_->expand_all();
    QVERIFY2(panel->width() >= least, qPrintable(QString::number(panel->width())));
    // Checked for widths above the least alone, as a smaller request is not granted: asking for 60
    // leaves the panel at its least width.
    if (width > least) QVERIFY(std::abs(dock->width() - width) <= 2);

    const std::vector<Placed> controls = placed_controls(panel);
    // Eight controls and the sheet that holds some of them; with the hide button hidden by
    // security one fewer.
    QCOMPARE(int(controls.size()), secured ? 8 : 9);
    for (const Placed& c : controls) {
      const char* name = qPrintable(c.name);
      // Inside what holds it, and the sheet's page inside the panel.
      QVERIFY2(c.widget->parentWidget()->rect().contains(c.widget->geometry()), name);
      QVERIFY2(panel->rect().contains(c.at), name);
    }
    // Its content whole: a caption and icon, a useful entry, a few rows of a list.
    for (const rt::ControlDescription& d : panel->description().controls) {
      QWidget* w = panel->control(d.field);
      if (d.kind == rt::ControlKind::Tab || !w->isVisibleTo(panel)) continue;
      // The least size comes from the control's adapter, which knows what that kind of control has
      // to show. Buttons must also reach their size hint, or the caption would be cut.
      const QSize least_size = panel->adapter(d.field)->least_size();
      QVERIFY2(w->width() >= least_size.width() && w->height() >= least_size.height(),
               d.name.c_str());
      if (d.kind == rt::ControlKind::Button)
        QVERIFY2(w->width() >= w->sizeHint().width(), d.name.c_str());
    }
    // The search controls sit in one row, read left to right, and so do the buttons.
    auto at = [&](const char* name) {
      QWidget* w = harness_->control(name);
      return QRect(w->mapTo(panel, QPoint(0, 0)), w->size());
    };
    QVERIFY(at("?LOC:FIND").right() < at("?LIST2").left());
    QVERIFY(at("?LIST2").right() < at("?LOC:EXACT").left());
    QVERIFY(at("?BUTTON8").right() < at("?BUTTON7").left());
    QVERIFY(at("?LOC:FIND").bottom() < at("?BUTTON8").top());
    // The tree takes what is left, down to the panel's foot.
    QVERIFY(panel->height() - at("?LIST1").bottom() < 12);
    for (std::size_t i = 0; i < controls.size(); ++i) {
      for (std::size_t j = i + 1; j < controls.size(); ++j) {
        const Placed& a = controls[i];
        const Placed& b = controls[j];
        // The sheet and the controls on it overlap by nature, so a pair in which one contains the
        // other is passed over.
        if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
        QVERIFY2(!a.at.intersects(b.at), qPrintable(a.name + " overlaps " + b.name));
      }
    }
    if (!picture.isEmpty()) harness_->keep_panel_picture(picture);
  }

  // What a screen reader reads for each control, through Qt's accessibility interfaces.
  void every_control_has_an_accessible_name_and_description_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("hide button") << "?BUTTON4"
                                 << "Ocultar el panel";
    QTest::newRow("check box") << "?LOC:EXACT"
                               << "Exactamente";
    QTest::newRow("find box") << "?LOC:FIND"
                              << "Buscar";
    QTest::newRow("drop-down") << "?LIST2"
                               << "Todas las opciones";
    QTest::newRow("tree") << "?LIST1"
                          << "Nombre del Procedimiento";
    QTest::newRow("expand") << "?BUTTON7"
                            << "Expandir Todo";
    QTest::newRow("collapse") << "?BUTTON8"
                              << "Contraer Todo";
    QTest::newRow("user defined") << "?BUTTON1"
                                  << "Definidos por Usuario";
  }
  void every_control_has_an_accessible_name_and_description() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QVERIFY(harness_->open_panel());
    QWidget* w = harness_->control(qPrintable(control));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    QVERIFY(a != nullptr && a->isValid());
    QCOMPARE(a->text(QAccessible::Name), name);
    QVERIFY(!a->text(QAccessible::Description).isEmpty());
    // A description equal to the name would be read out twice and tell nothing more.
    QVERIFY(a->text(QAccessible::Description) != name);
    if (control == "?BUTTON4") QCOMPARE(w->toolTip(), name);  // the eye gets it too
    if (control == "?LIST1") {
      // Nothing in the tree reads as a bare number: its column is named.
      auto* tree = harness_->tree();
      QCOMPARE(tree->model()->headerData(0, Qt::Horizontal).toString(), name);
      QStringList texts;
      for (int i = 0; i < a->childCount(); ++i) {
        // An accessible child may be null, so it is tested before its name is read.
        if (QAccessibleInterface* child = a->child(i)) texts << child->text(QAccessible::Name);
      }
      QVERIFY2(!texts.contains("1"), qPrintable(texts.join('|')));
      // Shows that the loop did reach the rows; without it, an empty list of texts would satisfy
      // the check for a bare number.
      QVERIFY(texts.contains("Corvena"));
    }
  }

  void the_tab_is_named() {
    QVERIFY(harness_->open_panel());
    auto* tabs = qobject_cast<QTabWidget*>(harness_->control("?SHEET1"));
    QVERIFY(tabs != nullptr);
    // The tab's name belongs to the tab bar, where each tab is a child, and not to the page
    // widget, which is asked for its description separately.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs->tabBar());
    QVERIFY(bar != nullptr && bar->childCount() >= 1);
    QCOMPARE(bar->child(0)->text(QAccessible::Name), QString("Buscar"));
    QCOMPARE(tabs->tabToolTip(0), QString("Buscar"));
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(tabs->widget(0));
    QVERIFY(!page->text(QAccessible::Description).isEmpty());
  }

  // No name of the program's own ("?SHEET1") reaches a screen reader, anywhere in the
  // panel; the drop-down list cuts a long row at its end.
  void a_screen_reader_hears_no_internal_name() {
    QVERIFY(harness_->open_panel());
    QStringList heard;
    // A std::function because the lambda calls itself by name. Null children end a branch, and the
    // depth limit keeps the walk finite should the tree of interfaces loop.
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
      if (a == nullptr || depth > 12) return;
      const QString name = a->text(QAccessible::Name);
      if (name.startsWith('?')) heard << name;
      for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), depth + 1);
    };
    // Starts at the dock, not at the panel, so that the title and frame around the panel are heard
    // as well.
    walk(QAccessible::queryAccessibleInterface(harness_->dock()), 0);
    QVERIFY2(heard.isEmpty(), qPrintable(heard.join(", ")));
    auto* drop = qobject_cast<QComboBox*>(harness_->control("?LIST2"));
    QVERIFY(drop != nullptr);
    QCOMPARE(drop->view()->textElideMode(), Qt::ElideRight);
  }

  // Tab walks the panel in reading order and lets the focus out again.
  void tab_goes_through_the_panel_and_out() {
    QVERIFY(harness_->open_panel());
    qtd::WindowView* panel = harness_->panel();
    QWidget* start = harness_->control("?LOC:FIND");
    start->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), start);
    QStringList order;
    bool left = false;
    // Three ways out: the focus leaves the panel, it comes round to the find box, or 30 presses
    // are spent, so that two widgets passing the focus between them cannot hang the test.
    for (int i = 0; i < 30 && !left; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      if (now == nullptr || !panel->isAncestorOf(now)) {
        left = true;
      } else if (now == start) {
        break;
      } else if (!now->objectName().startsWith('?')) {
        // Some stops are inner parts of a control with no name starting with "?"; the name of the
        // parent is noted in their place.
        order << (now->parentWidget() ? now->parentWidget()->objectName() : QString());
      } else {
        order << now->objectName();
      }
    }
    QVERIFY2(order.indexOf("?LIST2") < order.indexOf("?BUTTON8"), qPrintable(order.join(' ')));
    // indexOf gives -1 for a name that was not met, which would pass a "less than" check, so the
    // presence of the names is checked as well as their order.
    for (const char* name :
         {"?LIST2", "?LOC:EXACT", "?BUTTON8", "?BUTTON7", "?BUTTON4", "?BUTTON1", "?LIST1"})
      QVERIFY2(order.contains(name), qPrintable(order.join(' ')));
    QVERIFY(order.indexOf("?BUTTON8") < order.indexOf("?BUTTON7"));
    QVERIFY(order.indexOf("?BUTTON1") < order.indexOf("?LIST1"));
  }

  // Accents typed into the find box fold away; a row found inside closed nodes says
  // in the status bar where it lies, and the search opens nothing.
  void accents_fold_and_a_hidden_find_says_where_it_lies() {
    QVERIFY(harness_->open_panel());
    auto* find = qobject_cast<QLineEdit*>(harness_->control("?LOC:FIND"));
    QStatusBar* status = harness_->desktop().window().statusBar();
    find->setFocus();
    // Sent through type_text because of the accented letter; the text is read back before
    // searching, so a letter lost on the way is not taken for a failed search.
    type_text(find, QString::fromUtf8("análisis"));
    QCOMPARE(find->text(), QString::fromUtf8("análisis"));
    QTest::keyClick(find, Qt::Key_Return);
    harness_->settle();
    QCOMPARE(harness_->tree()->selected(), harness_->row_of("Analisis"));
    QCOMPARE(find->text(), QString("Analisis"));
    QCOMPARE(harness_->shown_texts(), kBranches);
    // "Analisis" lies two levels down, under "Transacciones" in "Corvena". With the tree closed,
    // the root is the one row of that path on screen, so it gets the mark and the status bar
    // spells out the rest.
    QCOMPARE(harness_->tree()->marked(), harness_->row_of("Corvena"));
    QCOMPARE(status->currentMessage(), QString("Corvena > Transacciones > Analisis"));
    // The box now holds "Analisis", and a row that merely contains the word also counts, so the
    // search goes on to another branch.
    QTest::keyClick(find, Qt::Key_Return);  // on to "Preparacion del Analisis"
    harness_->settle();
    QCOMPARE(status->currentMessage(), QString("Corvena > Registro > Preparacion del Analisis"));
    // Once the row can be seen, the path goes.
    harness_->expand_all();
    // Moves the selection away from the found row, which makes the panel redisplay with the tree
    // open.
    harness_->tree()->setCurrentIndex(harness_->tree()->rows().index_of(1));
    harness_->settle();
    QCOMPARE(status->currentMessage(), QString());
  }

  // With a dark palette, every text the description puts on a fixed background is
  // still drawn in a colour that reads on it.
  void a_dark_palette_keeps_every_text_readable() {
    const PaletteFor palette(true);
    QVERIFY(harness_->open_panel());
    qtd::WindowView* panel = harness_->panel();
    auto ratio = [](QWidget* w, QPalette::ColorRole fill, QPalette::ColorRole text) {
      // The active group is named outright, so the result does not depend on whether the window
      // happens to be active during the test.
      const QPalette& p = w->palette();
      return qtd::contrast_ratio(p.color(QPalette::Active, fill), p.color(QPalette::Active, text));
    };
    // 4.5 to 1 is the usual accessibility minimum for the contrast of normal text.
    QVERIFY(ratio(panel, QPalette::Window, QPalette::WindowText) >= 4.5);
    int fixed = 0;
    for (const rt::ControlDescription& d : panel->description().controls) {
      // -1 means that the description sets no background; such controls keep the palette's
      // colours.
      if (d.background == -1) continue;
      ++fixed;
      QWidget* w = panel->control(d.field);
      QVERIFY2(ratio(w, QPalette::Base, QPalette::Text) >= 4.5, d.name.c_str());
      // A drop-down list also shows its choice on a button face, so that second pair of colours
      // has to read too.
      if (d.kind == rt::ControlKind::DropList)
        QVERIFY2(ratio(w, QPalette::Button, QPalette::ButtonText) >= 4.5, d.name.c_str());
    }
    // Guards the loop: had it found no fixed backgrounds, its checks would have passed without
    // testing anything.
    QCOMPARE(fixed, 3);  // the tree, the drop-down and the find box
    // The catalogue's rows bring their own colours: each pair reads too.
    qtd::ListControl* tree = harness_->tree();
    const QColor base = tree->palette().color(QPalette::Base);
    for (int32_t p = 1; p <= tree->rows().count(); ++p) {
      const QModelIndex i = tree->rows().index_of(p);
      const QColor fg = i.data(Qt::ForegroundRole).value<QColor>();
      const QVariant bg = i.data(Qt::BackgroundRole);
      // A row without a background of its own is drawn on the tree's base colour, so its text is
      // measured against that.
      QVERIFY(qtd::contrast_ratio(fg, bg.isValid() ? bg.value<QColor>() : base) >= 4.5);
    }
    // Buttons and the rest keep the palette's own pairs, which read.
    QWidget* expand = harness_->control("?BUTTON7");
    QVERIFY(ratio(expand, QPalette::Button, QPalette::ButtonText) >= 4.5);
  }

  void settings_come_from_the_file_and_are_checked() {
    QTemporaryDir dir;
    const QString path = dir.filePath("host.ini");
    // Truncates, so that each case reads its own text alone. A failed QVERIFY in here leaves the
    // lambda, not the test.
    auto write = [&](const char* text) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(text);
    };
    cl::INIClass ini;
    ini.Init(path.toStdString());
    write(
        "[session]\nuser=ANA\nfloating=S\nhide_tree=1\n"
        "[security]\ndeny=HILN:GENAYUDA; JORAP\ncontrol_security=1\nscc=?Button7=1D;?loc:find=2\n");
    host::Session s;
    QVERIFY(host::read_settings(ini, s).ok());
    QCOMPARE(s.user, std::string("ANA"));
    QCOMPARE(s.application, std::string("CORVENA"));  // not named: the default stays
    QCOMPARE(s.floating, std::string("S"));
    QCOMPARE(s.denied, (std::vector<std::string>{"HILN:GENAYUDA", "JORAP"}));
    QCOMPARE(s.controls.size(), std::size_t{2});
    QCOMPARE(s.controls[0].ver, std::string("D"));
    QCOMPARE(s.controls[1].ver, std::string());

    // Each text breaks one rule and is paired with the part of the message that must name it. The
    // user in the first has 26 letters and 6 digits, the 32 characters the message counts.
    const std::pair<const char*, const char*> bad[] = {
        {"[session]\nuser=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n",
         "[session] user is 32 characters long"},
        {"[session]\nfloating=yes\n", "[session] floating must be S or N"},
        {"[session]\nrights=12\n", "[session] rights must be four digits"},
        {"[security]\nscc=?Button7\n", "[security] scc '?Button7' must be CONTROL=XY"},
        {"[session\nuser=X\n", "not a valid settings file (line 1)"},
    };
    for (const auto& [text, message] : bad) {
      write(text);
      host::Session kept;
      // Filled beforehand to show that a failed read leaves the caller's session as it was. The
      // message must also name the file, so that a person knows which one to correct.
      kept.user = "KEPT";
      const auto read = host::read_settings(ini, kept);
      QVERIFY(!read.ok());
      const std::string error = read.fault().text();
      QVERIFY2(error.find(message) != std::string::npos, error.c_str());
      QVERIFY2(error.find(path.toStdString()) != std::string::npos, error.c_str());
      QCOMPARE(kept.user, std::string("KEPT"));  // nothing changes on a bad file
    }
  }

  // The name a desktop holds for its display: one per display, whatever its spelling.
  void each_display_has_one_name_of_its_own_data() {
    // Characters other than letters and digits become an underscore and their hexadecimal code:
    // ":" gives "_3a", "-" gives "_2d". So ":10" turns into "_3a10" after "x11_". A screen number
    // or the "unix" host is dropped first, because they name the same display.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("name");
    QTest::newRow(":0") << "x11"
                        << ":0"
                        << "org.ordav.Ordav.x11__3a0";
    QTest::newRow("a screen of :0") << "x11"
                                    << ":0.1"
                                    << "org.ordav.Ordav.x11__3a0";
    QTest::newRow("unix:0") << "x11"
                            << "unix:0"
                            << "org.ordav.Ordav.x11__3a0";
    QTest::newRow(":10") << "x11"
                         << ":10"
                         << "org.ordav.Ordav.x11__3a10";
    QTest::newRow("over ssh") << "x11"
                              << "localhost:10.0"
                              << "org.ordav.Ordav.x11_localhost_3a10";
    // The underscore is itself written as "_5f", so "a_b:0" becomes "a_5fb_3a0" and cannot be
    // confused with a name in which the underscore begins a code.
    QTest::newRow("an underscore is not a separator") << "x11"
                                                      << "a_b:0"
                                                      << "org.ordav.Ordav.x11_a_5fb_3a0";
    QTest::newRow("wayland") << "wayland"
                             << "wayland-0"
                             << "org.ordav.Ordav.wayland_wayland_2d0";
    // Without a display, or on a platform without displays, the name is empty: there is nothing to
    // tell one desktop from another.
    QTest::newRow("no display") << "x11"
                                << ""
                                << "";
    QTest::newRow("no platform with displays") << ""
                                               << ":0"
                                               << "";
  }
  void each_display_has_one_name_of_its_own() {
    QFETCH(QString, kind);
    QFETCH(QString, display);
    QFETCH(QString, name);
    QCOMPARE(host::instance_name(kind, display), name);
  }

  // Last: the desktop is gone afterwards.
  void closing_the_main_window_closes_every_window_and_ends_every_thread() {
    QVERIFY(harness_->open_panel());
    harness_->open_rows({"Oficios"});
    QCOMPARE(harness_->display().views().size(), std::size_t{2});
    // Checked right after close returns, with no settling in between: closing the main window must
    // itself wait until the other windows are gone and their threads have ended.
    QVERIFY(harness_->desktop().window().close());
    QVERIFY(!harness_->desktop().window().isVisible());
    QVERIFY(rt::running_threads().empty());
    QVERIFY(harness_->display().views().empty());
  }

 private:
  // Shared by the tests, so a panel or setting left behind by one can reach the next. It is
  // released in cleanupTestCase, while the application object still exists, as widgets require.
  std::unique_ptr<DesktopHarness> harness_;
};

QTEST_MAIN(DesktopTests)
#include "desktop_tests.moc"
