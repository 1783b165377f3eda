// The editing controls through their real widgets (offscreen): a password entry
// that echoes nothing and hands over UTF-8, a live entry that reports each key and
// is not overwritten by the redisplays its own changes cause, and a table driven
// from the keyboard: moving, editing a cell, opening a row, rows added while open,
// and columns its program names while open whose cells are picked from choices.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>
#include <memory>
#include <vector>

#include "display/qt/artwork.h"
#include "display/qt/window_view.h"
#include "runtime/window.h"

namespace {

enum Field : int32_t { NAME = 1, SECRET = 2, TABLE = 3 };

std::shared_ptr<const rt::WindowDescription> describe() {
  auto d = std::make_shared<rt::WindowDescription>();
  d->description = "Test$Editing";
  d->name = "W1$WINDOW";
  d->at = {0, 0, 240, 160};
  d->font = rt::Font{"Microsoft Sans Serif", 8, 400};
  auto add = [&d](int32_t field, const char* name, rt::ControlKind kind, rt::Rect at) -> auto& {
    rt::ControlDescription c;
    c.field = field;
    c.name = name;
    c.kind = kind;
    c.at = at;
    d->controls.push_back(c);
    return d->controls.back();
  };
  auto& name = add(NAME, "?NOMBRE", rt::ControlKind::Entry, {4, 4, 100, 12});
  name.live = true;
  name.utf8 = true;
  name.tip = "Nombre del usuario";
  auto& secret = add(SECRET, "?CLAVE", rt::ControlKind::Password, {110, 4, 100, 12});
  secret.live = true;
  secret.tip = "Contraseña";
  add(TABLE, "?TABLA", rt::ControlKind::Table, {4, 20, 232, 130}).columns = {
      {"Usuario", 60, false}, {"Grupo", 30, true}, {"Estado", 60, false}};
  return d;
}

rt::WindowSnapshot snapshot_of(const std::shared_ptr<const rt::WindowDescription>& d, int rows,
                               int32_t selected = 0, int32_t column = 0) {
  rt::WindowSnapshot s;
  s.window = 7;
  s.thread = 3;
  s.description = d;
  s.at = d->at;
  for (const auto& c : d->controls) {
    rt::ControlState cs;
    cs.field = c.field;
    cs.at = c.at;
    if (c.field == TABLE) {
      std::vector<rt::ListRow> table;
      for (int i = 1; i <= rows; ++i) {
        rt::ListRow r;
        r.cells = {"usuario" + std::to_string(i), "OPER", "activo"};
        table.push_back(r);
      }
      cs.rows = std::move(table);
      cs.selected = selected;
      cs.column = column;
    }
    s.controls.push_back(cs);
  }
  return s;
}

// Types `text` a character at a time, as a keyboard with accented keys would.
void type(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

}  // namespace

class EditingTests : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<const rt::WindowDescription> d_ = describe();
  qtd::Artwork artwork_;
  std::vector<rt::Input> sent_;
  std::unique_ptr<qtd::WindowView> view_;

  std::vector<rt::Input> sent_of(rt::Input::Kind kind) const {
    std::vector<rt::Input> out;
    for (const auto& in : sent_) {
      if (in.kind == kind) out.push_back(in);
    }
    return out;
  }

 private Q_SLOTS:
  void init() {
    sent_.clear();
    view_ = std::make_unique<qtd::WindowView>(d_, snapshot_of(d_, 2), artwork_,
                                              [this](const rt::Input& in) { sent_.push_back(in); });
    view_->show();
    view_->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
  }
  void cleanup() { view_.reset(); }

  void a_password_shows_nothing_and_goes_out_as_utf8() {
    auto* secret = qobject_cast<QLineEdit*>(view_->control(SECRET));
    QVERIFY(secret != nullptr);
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    QCOMPARE(secret->accessibleName(), QString("Contraseña"));
    secret->setFocus();
    type(secret, "clé1");
    const auto typed = sent_of(rt::Input::Kind::Typed);
    QCOMPARE(typed.size(), std::size_t{4});
    QCOMPARE(QString::fromStdString(typed.back().text), QString("clé1"));
    QCOMPARE(typed.back().text, std::string("cl\xC3\xA9") + "1");
    // While typing, a redisplay (which tells only the length) leaves it alone; once
    // handed over, an empty one means the program cleared it.
    auto s = snapshot_of(d_, 2);
    s.controls[1].value = 4;
    view_->apply(s);
    QCOMPARE(secret->text(), QString("clé1"));
    view_->control(NAME)->setFocus();  // the user has gone on to another control
    s.controls[1].value = 0;
    view_->apply(s);
    QCOMPARE(secret->text(), QString());
  }

  void a_live_entry_reports_each_key_and_keeps_what_is_typed() {
    auto* name = qobject_cast<QLineEdit*>(view_->control(NAME));
    QVERIFY(name != nullptr);
    name->setFocus();
    QTest::keyClicks(name, "jo");
    auto s = snapshot_of(d_, 2);
    s.controls[0].text = "j";  // the redisplay of the first key, arriving late
    view_->apply(s);
    type(name, "sé");
    QCOMPARE(name->text(), QString("josé"));
    const auto typed = sent_of(rt::Input::Kind::Typed);
    QCOMPARE(typed.size(), std::size_t{4});
    QCOMPARE(typed.back().text, std::string("jos\xC3\xA9"));
    QVERIFY(sent_of(rt::Input::Kind::Text).empty());
  }

  void a_table_is_worked_from_the_keyboard() {
    auto* table = qobject_cast<QTableWidget*>(view_->control(TABLE));
    QVERIFY(table != nullptr);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Grupo"));
    QVERIFY(!(table->item(0, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(table->item(0, 1)->flags() & Qt::ItemIsEditable);
    QCOMPARE(table->item(1, 0)->text(), QString("usuario2"));

    view_->apply(snapshot_of(d_, 2, 1, 1));                 // the program selects the first cell
    QVERIFY(sent_of(rt::Input::Kind::SelectCell).empty());  // and hears nothing of it
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Right);
    auto moved = sent_of(rt::Input::Kind::SelectCell);
    QVERIFY(!moved.empty());
    QCOMPARE(moved.back().row, 2);
    QCOMPARE(moved.back().value, 2);

    QTest::keyClick(table, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    QVERIFY(editor != nullptr && editor != table);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "ADM");
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits after the editor has had the key: on the next turn.
    QTRY_COMPARE(sent_of(rt::Input::Kind::EditCell).size(), std::size_t{1});
    const auto edited = sent_of(rt::Input::Kind::EditCell);
    QCOMPARE(edited.front().row, 2);
    QCOMPARE(edited.front().value, 2);
    QCOMPARE(edited.front().text, std::string("ADM"));

    // Enter outside an edit opens the row.
    QTest::keyClick(table, Qt::Key_Left);
    QTest::keyClick(table, Qt::Key_Return);
    const auto opened = sent_of(rt::Input::Kind::Activate);
    QCOMPARE(opened.size(), std::size_t{1});
    QCOMPARE(opened.front().row, 2);

    // New rows while the window is open; the current cell stays where it was.
    view_->apply(snapshot_of(d_, 5, 2, 1));
    QCOMPARE(table->rowCount(), 5);
    QCOMPARE(table->item(4, 0)->text(), QString("usuario5"));
    QCOMPARE(table->currentRow(), 1);
  }

  void a_table_takes_new_columns_and_offers_a_columns_choices() {
    auto* table = qobject_cast<QTableWidget*>(view_->control(TABLE));
    QVERIFY(table != nullptr);
    rt::WindowSnapshot s = snapshot_of(d_, 2, 1, 2);
    const std::vector<std::string> choices{"Sin seguridad", "Siempre oculto"};
    for (auto& c : s.controls) {
      if (c.field != TABLE) continue;
      c.columns = {{"Control", 60, false}, {"ADM", 40, true, choices}, {"OPER", 40, true, choices}};
      std::vector<rt::ListRow> rows(2);
      rows[0].cells = {"?Button7", "Sin seguridad", "Siempre oculto"};
      rows[1].cells = {"?Button4", "Sin seguridad", "Sin seguridad"};
      c.rows = std::move(rows);
    }
    view_->apply(s);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QString("OPER"));
    QVERIFY(table->item(0, 2)->flags() & Qt::ItemIsEditable);
    QCOMPARE(table->item(0, 2)->text(), QString("Siempre oculto"));

    // F2 on ADM's cell of ?Button7 opens its choices on the cell's own; Down, Enter.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F2);
    QComboBox* box = nullptr;
    QTRY_VERIFY((box = qobject_cast<QComboBox*>(QApplication::focusWidget())) != nullptr);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->currentText(), QString("Sin seguridad"));
    QCOMPARE(box->accessibleName(), QString("ADM"));
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_COMPARE(sent_of(rt::Input::Kind::EditCell).size(), std::size_t{1});
    const rt::Input edited = sent_of(rt::Input::Kind::EditCell).front();
    QCOMPARE(edited.row, 1);
    QCOMPARE(edited.value, 2);
    QCOMPARE(edited.text, std::string("Siempre oculto"));

    // Back to the description's columns: their headings and their editing again.
    view_->apply(snapshot_of(d_, 2));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Grupo"));
    QCOMPARE(table->item(0, 1)->text(), QString("OPER"));
  }
};

QTEST_MAIN(EditingTests)
#include "editing_tests.moc"
