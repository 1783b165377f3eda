// "Ir a…" on a real X server with a window manager (Xvfb and openbox), driven by the
// keyboard as a person would: Ctrl+Shift+P from inside a text field opens it, typing
// ranks the panel's options, Enter starts the one in front exactly as a double click
// on its row does (also with the panel put away), Escape closes it and gives the
// keyboard back.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "display/qt/tree_list.h"
#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "security/store.h"
#include "tests/qt/desktop_harness.h"

namespace {

void type(const QString& text) {
  QTest::keyClicks(focused(), text);
  QCoreApplication::processEvents();
}

QStringList row_texts(const host::Palette& p) {
  QStringList out;
  for (int i = 0; i < p.rows().rowCount(); ++i)
    out << p.rows().data(p.rows().index(i), Qt::DisplayRole).toString();
  return out;
}

}  // namespace

class PaletteTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { harness_.reset(); }

  void opens_from_a_text_field_ranks_and_starts_with_enter() {
    open({});
    // From inside the panel's find box, a line edit with its own editing keys.
    QWidget* find = harness_->control("?LOC:FIND");
    QVERIFY(find != nullptr);
    find->setFocus();
    QTRY_COMPARE(focused(), find);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    host::Palette& p = palette();
    QTRY_VERIFY(p.is_open());
    QCOMPARE(focused(), p.field());
    QVERIFY(p.rows().rowCount() <= host::Palette::kRows);

    type("pda");
    QCOMPARE(row_texts(p).value(0), QString("Preparacion del Analisis"));
    QCOMPARE(p.rows().data(p.rows().index(0), host::PaletteRows::PathRole).toString(),
             QString::fromUtf8("Corvena › Registro › Preparacion del Analisis"));
    harness_->keep_screenshot("palette-pda.png");

    press(Qt::Key_Return);
    QVERIFY(!p.is_open());
    harness_->settle();
    QTRY_COMPARE(area()->subWindowList().size(), 1);
    QCOMPARE(area()->subWindowList().front()->windowTitle(), QString("Preparación del Análisis"));
  }

  void arrows_choose_and_escape_gives_the_keyboard_back() {
    open({});
    QWidget* find = harness_->control("?LOC:FIND");
    find->setFocus();
    QTRY_COMPARE(focused(), find);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    host::Palette& p = palette();
    QTRY_VERIFY(p.is_open());
    type("ayuda");
    const QStringList rows = row_texts(p);
    QCOMPARE(rows.value(0), QString("Ayuda"));
    press(Qt::Key_Down);
    QCOMPARE(p.active()->text, rows.value(1).toStdString());
    // The active row is told with its path.
    QVERIFY(p.field()->accessibleDescription().contains(QString::fromUtf8("Ayuda › ")));
    press(Qt::Key_Escape);
    QVERIFY(!p.is_open());
    QTRY_COMPARE(focused(), find);
    harness_->settle();
    QCOMPARE(area()->subWindowList().size(), 0);  // nothing started
  }

  void starts_through_the_panel_while_it_is_put_away() {
    host::Session s;
    s.hide_tree = "1";
    open(s);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(palette().is_open());
    start_from_palette("oficios");
    QTRY_COMPARE(area()->subWindowList().size(), 1);
    // The panel's own dispatcher hid it after the start, as a double click does.
    QTRY_VERIFY(!harness_->dock()->isVisible());
    QTRY_VERIFY(harness_->desktop().window().notice()->text().startsWith("Abierto: "));

    // Put away, it still starts what the palette chooses: from the Ver menu this time.
    QAction* go_to = harness_->desktop().window().go_to_action();
    QCOMPARE(go_to->text(), QString::fromUtf8("&Ir a…"));
    go_to->trigger();
    QTRY_VERIFY(palette().is_open());
    start_from_palette("niveles");
    QTRY_COMPARE(area()->subWindowList().size(), 2);
    QVERIFY(!harness_->dock()->isVisible());
  }

  void offers_only_what_the_user_may_run() {
    host::Session s;
    s.denied = {"JORAP", "HILN:GENAYUDA"};
    open(s);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    host::Palette& p = palette();
    QTRY_VERIFY(p.is_open());
    QStringList all;
    for (const host::PaletteEntry& e : p.catalogue().entries())
      all << QString::fromStdString(e.text);
    // The options of the tree: no roots, no groups, nothing refused.
    QCOMPARE(all, QStringList({"Calificacion de Factores", "Analisis", "De Preparacion",
                               "De Calificacion", "Empleados", "Preparacion del Analisis",
                               "Factores Integrales", "Oficios", "Niveles", "Ayuda", "Registro",
                               "Buscar Ayuda sobre..."}));
    type("generar");
    QCOMPARE(p.rows().rowCount(), 0);
    QVERIFY(!p.list()->isVisible());
    press(Qt::Key_Return);  // nothing to start: the palette stays
    QVERIFY(p.is_open());
    QCOMPARE(p.field()->accessibleName(), QString("Ir a"));
    QCOMPARE(p.list()->accessibleName(), QString("Opciones"));
  }

  void pins_with_a_key_in_the_field_and_from_the_trees_menu() {
    // Without a store the marks live in memory for the run: start from none pinned.
    for (const std::string& key : Kevo55::store::option_marks().favourites)
      Kevo55::store::set_favourite_option(key, false);
    open({});
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    host::Palette& p = palette();
    QTRY_VERIFY(p.is_open());
    type("niveles");
    press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(p.is_open());
    QCOMPARE(p.field()->text(), QString("niveles"));  // the key typed nothing
    QVERIFY(p.rows().data(p.rows().index(0), host::PaletteRows::PinnedRole).toBool());
    QVERIFY(p.field()->accessibleDescription().contains("fijada"));
    const auto favourites = [] { return Kevo55::store::option_marks().favourites; };
    QCOMPARE(favourites(), std::vector<std::string>{"BRASK:BRWOFN"});

    // Started once, "Oficios" is recent; with nothing typed the pinned one comes first,
    // the recent one next.
    p.field()->selectAll();
    start_from_palette("oficios");
    QTRY_COMPARE(area()->subWindowList().size(), 1);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(p.is_open());
    press(Qt::Key_Backspace);  // what was typed before is selected: one key rubs it out
    QCOMPARE(p.field()->text(), QString());
    QCOMPARE(row_texts(p).mid(0, 2), QStringList({"Niveles", "Oficios"}));
    harness_->keep_screenshot("palette-pinned.png");
    press(Qt::Key_Escape);

    // The tree's context menu on "Niveles" unpins it.
    harness_->expand_all();
    qtd::ListControl* tree = harness_->tree();
    const QModelIndex niveles = tree->rows().index_of(harness_->row_of("Niveles"));
    tree->scrollTo(niveles);
    QString offered;
    QTimer::singleShot(0, [&offered] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QAction* pin = menu != nullptr ? menu->findChild<QAction*>("pin option") : nullptr;
      if (pin == nullptr) return;
      offered = pin->text();
      pin->trigger();
      menu->close();
    });
    Q_EMIT tree->customContextMenuRequested(tree->visualRect(niveles).center());
    QCOMPARE(offered, QString::fromUtf8("&Quitar de Ir a…"));
    QVERIFY(favourites().empty());
  }

  // On a real store: a refused option shows, with its reason, only where the
  // application allows it, and Enter on it asks for it.
  void a_refused_option_says_why_and_can_be_requested() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("security.db").toStdString();
    const sec::Actor a{"root", "ordav-admin"};
    auto owner = make_test_store(path, "contrasena-admin", a);
    owner->add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
    owner->set_rule({"*", sec::Subject::everyone(), "*", sec::Effect::Allow, {}}, a);
    owner->set_rule(
        {"CORVENA", sec::Subject::group("OPER"), "Hiln:GenAyuda", sec::Effect::Deny, {}}, a);
    host::Session s;
    s.user = "ana";
    s.group = "OPER";
    auto sign_in = [&] {
      QVERIFY(Kevo55::store::use(path, "desktop@test").ok());
      QCOMPARE(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
               sec::SignInOutcome::SignedIn);
    };

    // Off, as a new store has it: nothing of it shows.
    sign_in();
    open(s);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(palette().is_open());
    type("generar");
    QCOMPARE(palette().rows().rowCount(), 0);
    press(Qt::Key_Escape);
    harness_.reset();

    // On: the best match the user may not run comes last, greyed, with the reason.
    owner->set_show_refused("CORVENA", true, a);
    sign_in();
    open(s);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    host::Palette& p = palette();
    QTRY_VERIFY(p.is_open());
    // "Ayuda" itself matches better than anything refused: nothing refused shows.
    type("ayuda");
    QVERIFY(p.rows()
                .data(p.rows().index(p.rows().rowCount() - 1), host::PaletteRows::RefusedRole)
                .toString()
                .isEmpty());
    // As good a match as the best she may run: it shows, last.
    type(" sobre");
    const int last = p.rows().rowCount() - 1;
    QCOMPARE(row_texts(p).value(last), QString("Generar Ayuda sobre..."));
    QCOMPARE(p.rows().data(p.rows().index(last), host::PaletteRows::RefusedRole).toString(),
             QString::fromUtf8("No tiene permiso: la regla del grupo OPER lo deniega"));
    QCOMPARE(row_texts(p).value(0), QString("Buscar Ayuda sobre..."));  // what she may run first
    p.field()->selectAll();
    type("generar");
    QCOMPARE(row_texts(p), QStringList{"Generar Ayuda sobre..."});
    QVERIFY(p.field()->accessibleDescription().contains("Solicitar acceso"));
    harness_->keep_screenshot("palette-refused.png");
    press(Qt::Key_Return);
    QVERIFY(!p.is_open());
    QCOMPARE(harness_->desktop().window().notice()->text(),
             QString("Solicitud de acceso enviada: Generar Ayuda sobre..."));
    QVERIFY(Kevo55::store::flush_palette().ok());
    const auto requests = owner->list_access_requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].user, std::string("ana"));
    QCOMPARE(requests[0].procedure, std::string("HILN:GENAYUDA"));
    QCOMPARE(requests[0].rule, std::string("group:OPER deny Hiln:GenAyuda in CORVENA"));
    harness_.reset();
    Kevo55::store::sign_out();
    Kevo55::store::leave();
  }

 private:
  // Types `words` into the open palette and starts its best match with Enter.
  void start_from_palette(const char* words) {
    type(words);
    press(Qt::Key_Return);
    harness_->settle();
  }
  void open(const host::Session& s) {
    harness_ = std::make_unique<DesktopHarness>();
    QVERIFY(harness_->open_panel(s));
    QVERIFY(QTest::qWaitForWindowActive(&harness_->desktop().window()));
  }
  host::Palette& palette() { return harness_->desktop().palette(); }
  QMdiArea* area() { return harness_->desktop().window().area(); }

  std::unique_ptr<DesktopHarness> harness_;
};

QTEST_MAIN(PaletteTests)
#include "palette_tests.moc"
