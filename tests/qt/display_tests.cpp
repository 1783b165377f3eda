// The Qt display's parts: list formats, message boxes, keys, texts, dialog units,
// the module's artwork, message boxes asked from runtime threads, the fitted rows,
// colours that read, the application's look and language, and the order in which
// work handed to the GUI thread runs.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QtTest>
#include <atomic>

#include "display/qt/application.h"
#include "display/qt/artwork.h"
#include "display/qt/colours.h"
#include "display/qt/controls.h"
#include "display/qt/fitted_layout.h"
#include "display/qt/hand_off.h"
#include "display/qt/keys.h"
#include "display/qt/list_format.h"
#include "display/qt/message_box.h"
#include "display/qt/qt_display.h"
#include "display/qt/text.h"
#include "display/qt/units.h"
#include "runtime/display.h"
#include "runtime/thread.h"

namespace {

// Written by a runtime thread and read by the GUI thread, hence atomic. The value -1 stands for
// "not answered yet", so a test has to put it back before each new question.
std::atomic<int32_t> answer{-1};

// Body of the runtime threads started below. rt::message returns only once the box has an answer,
// so `answer` stays at -1 for as long as the question is open. The bar in the text asks for a line
// break, and Cancel is both the default and the answer given on escape.
void ask_yes_cancel() {
  answer = rt::message("Una|dos", "Caption", rt::icon::Question,
                       rt::button::Yes | rt::button::Cancel, rt::button::Cancel);
}

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus `_data`. A failed check returns from the slot at once, so later lines may rely on earlier
// checks, such as a size check before front(). All slots share one application object, so a style
// or translation set by one remains for the next.
class DisplayTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Handed over in the order of `kinds` (I in turn, N a new window, R a redraw), the
  // work named a, b, c... runs in the order `runs`.
  void hand_off_order_data() {
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("runs");
    QTest::newRow("in turn") << "IIN"
                             << "abc";
    QTest::newRow("a new window before a redraw") << "RN"
                                                  << "ba";
    QTest::newRow("redraws keep their order") << "RRNR"
                                              << "cabd";
    // The in-turn work b stands between the redraw a and the new window c, so c may not overtake
    // a. Without b the window would go first, as in "RN".
    QTest::newRow("a redraw before other work") << "RIN"
                                                << "abc";
    // Here a=R, b=N, c=I, d=R, e=N. Window b passes redraw a, c holds its place as a barrier, and
    // then e passes d but nothing before c, which gives b a c e d.
    QTest::newRow("only what waits with it") << "RNIRN"
                                             << "baced";
  }
  void hand_off_order() {
    QFETCH(QString, kinds);
    QFETCH(QString, runs);
    qtd::HandOff hand_off;
    QString ran;
    for (int i = 0; i < kinds.size(); ++i) {
      const QChar name = QChar(u'a' + i);
      const auto kind = kinds[i] == u'N'   ? qtd::HandOff::Kind::NewWindow
                        : kinds[i] == u'R' ? qtd::HandOff::Kind::Redraw
                                           : qtd::HandOff::Kind::InTurn;
      // `ran` is captured by reference and `name` by value, because the work runs after this loop
      // iteration has ended.
      hand_off.post([&ran, name] { ran += name; }, kind);
    }
    // Every item still counts as pending, which shows that post() only queues, even when called
    // from the GUI thread itself.
    QCOMPARE(hand_off.pending(), static_cast<long>(kinds.size()));
    // Delivers the events posted to this one object right away, so the test needs no running event
    // loop.
    QCoreApplication::sendPostedEvents(&hand_off);
    QCOMPARE(ran, runs);
    QCOMPARE(hand_off.pending(), 0L);
  }

  void list_formats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("indent");
    QTest::addColumn<bool>("tree");
    QTest::addColumn<bool>("colours");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("limit");
    // Both rows that carry `*` and `T` expect colours and a tree, and the two with neither expect
    // neither. The limit comes from the picture, so a column without one gives 0.
    QTest::newRow("tree") << "88L(2)*ITQ'Nombre del Procedimiento'" << 88 << 2 << true << true
                          << "Nombre del Procedimiento" << 0;
    // The bar followed by M does not open a second column, and the 100 is read out of the picture
    // @s100@.
    QTest::newRow("drop") << "400L(2)|M@s100@" << 400 << 2 << false << false << "" << 100;
    QTest::newRow("flat") << "200L(2)|M" << 200 << 2 << false << false << "" << 0;
    // A doubled apostrophe inside the quoted tip stands for one and does not end it: the T after
    // the closing quote must still be read as a modifier. With no number in brackets the indent is
    // 0.
    QTest::newRow("quoted apostrophe") << "50R*Q'it''s'T" << 50 << 0 << true << true << "it's" << 0;
  }
  void list_formats() {
    QFETCH(QString, format);
    const auto columns = qtd::parse_list_format(format.toStdString());
    QCOMPARE(columns.size(), std::size_t{1});
    const qtd::ListColumn& c = columns.front();
    QTEST(c.width, "width");
    QTEST(c.indent, "indent");
    QTEST(c.tree, "tree");
    QTEST(c.colours, "colours");
    QTEST(QString::fromStdString(c.tip), "tip");
    QTEST(qtd::picture_width(c.picture), "limit");
  }

  // Z(3) and the ~Head~ text must not disturb what follows: the bar before a digit starts the
  // second column, 30 wide and centred. An empty format yields no columns rather than one blank
  // column.
  void two_columns_and_junk() {
    const auto columns = qtd::parse_list_format("20L(1)Z(3)~Head~|30C");
    QCOMPARE(columns.size(), std::size_t{2});
    QCOMPARE(columns[1].width, 30);
    QCOMPARE(columns[1].align, 'C');
    QVERIFY(qtd::parse_list_format("").empty());
  }

  // The escape column is the runtime's answer when the box is closed without a choice: Cancel
  // where offered, No for Yes and No, Ignore for Abort and Ignore, and otherwise the only button
  // there is.
  void message_boxes_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("default_button");
    QTest::addColumn<int>("qt_icon");
    QTest::addColumn<int>("qt_buttons");
    QTest::addColumn<int>("qt_default");
    QTest::addColumn<int>("escape");
    using B = QMessageBox;
    QTest::newRow("security question")
        << rt::icon::Information << (rt::button::Yes | rt::button::Cancel) << rt::button::Cancel
        << int(B::Information) << int(B::Yes | B::Cancel) << int(B::Cancel) << rt::button::Cancel;
    QTest::newRow("not found") << rt::icon::Exclamation << (rt::button::Yes | rt::button::No) << 0
                               << int(B::Warning) << int(B::Yes | B::No) << int(B::NoButton)
                               << rt::button::No;
    QTest::newRow("no buttons asked") << rt::icon::Hand << 0 << 0 << int(B::Critical) << int(B::Ok)
                                      << int(B::NoButton) << rt::button::Ok;
    // Cancel is asked as the default but only Retry is offered, so no default is set. The default
    // must be one of the box's own buttons.
    QTest::newRow("default not offered")
        << rt::icon::Question << rt::button::Retry << rt::button::Cancel << int(B::Question)
        << int(B::Retry) << int(B::NoButton) << rt::button::Retry;
    // An icon number that has no counterpart gives a box without an icon; the buttons are still
    // mapped as usual.
    QTest::newRow("unknown icon") << 1 << (rt::button::Abort | rt::button::Ignore)
                                  << rt::button::Ignore << int(B::NoIcon)
                                  << int(B::Abort | B::Ignore) << int(B::Ignore)
                                  << rt::button::Ignore;
  }
  // One text serves all rows, since bars turn into line breaks whatever the icon or buttons. The
  // caption keeps its trailing space. The last check maps the Qt escape button back to the
  // runtime's number, so the two escape fields cannot drift apart.
  void message_boxes() {
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, default_button);
    rt::MessageRequest r;
    r.text = "Define Seguridad en Ordav| para el Procedimiento :| ? Ordav:TreeApp";
    r.caption = "ORDAV VERSION ";
    r.icon = icon;
    r.buttons = buttons;
    r.default_button = default_button;
    const qtd::BoxSetup s = qtd::box_setup(r);
    QCOMPARE(s.text,
             QString("Define Seguridad en Ordav\n para el Procedimiento :\n ? Ordav:TreeApp"));
    QCOMPARE(s.caption, QString("ORDAV VERSION "));
    QTEST(int(s.icon), "qt_icon");
    QTEST(int(s.buttons), "qt_buttons");
    QTEST(int(s.default_button), "qt_default");
    QTEST(s.escape_answer, "escape");
    QCOMPARE(qtd::answer_of(s.escape_button), s.escape_answer);
  }

  // Each CR LF pair becomes a single line feed, so the blank line between the sentences stays one
  // blank line and is not doubled.
  void search_question_line_breaks() {
    rt::MessageRequest r;
    r.text = "'Registro' not found.\r\n\r\nContinue search from beginning?";
    QCOMPARE(qtd::box_setup(r).text,
             QString("'Registro' not found.\n\nContinue search from beginning?"));
  }

  void keys_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("sequence");
    // 0x047B is 0x400 for Alt plus 0x7B for F12; the next row differs only in its low byte, 0x7A
    // for F11.
    QTest::newRow("Alt+F12") << 0x047B << "Alt+F12";
    QTest::newRow("Alt+F11") << 0x047A << "Alt+F11";
    QTest::newRow("Ctrl+Shift+A") << (0x200 + 0x100 + 0x41) << "Ctrl+Shift+A";
    QTest::newRow("Enter") << 0x0D << "Return";
    QTest::newRow("double click is no key") << 5 << "";
    // This is the Alt+F12 code with one more bit above it. It must be refused, not masked down to
    // the known bits.
    QTest::newRow("unknown high bits") << 0x1047B << "";
  }
  void keys() {
    QFETCH(int, code);
    const auto seq = qtd::key_sequence(code);
    // A code without a key sequence gives an empty optional, compared here as an empty string.
    // PortableText keeps the key names independent of platform and language.
    QTEST(seq ? seq->toString(QKeySequence::PortableText) : QString(), "sequence");
  }

  // The literals are split after the hex escapes because the following "a" is itself a hex digit
  // and would be taken into the escape.
  void texts_cross_as_bytes() {
    // Typed text goes in one byte a character; unknown characters become '?'.
    QCOMPARE(qtd::to_runtime(QString::fromUtf8("Peña")), std::string("Pe\xF1"
                                                                     "a"));
    QCOMPARE(qtd::to_runtime(QString::fromUtf8("→")), std::string("?"));
    QCOMPARE(qtd::from_runtime("Pe\xF1"
                               "a"),
             QString::fromUtf8("Peña"));
    // Reading is more lenient than writing: the two UTF-8 bytes C3 B1 and the single byte F1 above
    // both come out as ñ.
    QCOMPARE(qtd::from_runtime("Pe\xC3\xB1"
                               "a"),
             QString::fromUtf8("Peña"));
  }

  void dialog_units_round_trip() {
    const qtd::DialogUnits u(6, 13);
    // Across, a unit is a quarter of the character width, and down, an eighth of its height: 198 *
    // 6 / 4 = 297, and 298 * 13 / 8 = 484.25, which becomes 484.
    QCOMPARE(u.to_px({4, 61, 198, 298}), QRect(6, 99, 297, 484));
    QCOMPARE(u.x_dlu(u.x_px(205)), 205);
    // 362 * 13 / 8 gives 588 pixels, and 588 * 8 / 13 is about 361.85, so the way back has to
    // round to the nearest unit; cutting off would lose one.
    QCOMPARE(u.y_dlu(u.y_px(362)), 362);
    // The named fonts resolve to an installed face of their weight.
    const QFont bold = qtd::resolve_font({"Arial", 8, 700});
    QCOMPARE(bold.weight(), QFont::Bold);
    QCOMPARE(bold.pointSize(), 8);  // in points: text follows the screen's resolution
    QVERIFY(QFontInfo(bold).family().size() > 0);
    const qtd::DialogUnits window(qtd::resolve_font({"MS Sans Serif", 8, 400}));
    // Ranges, not exact sizes, because the face found and the screen resolution differ between
    // machines.
    QVERIFY(window.char_width() >= 4 && window.char_width() <= 8);
    QVERIFY(window.char_height() >= 10 && window.char_height() <= 17);
  }

  void artwork_loads_by_name() {
    qtd::Artwork art;
    art.set_folder(ORDAV_LIB_DIR);
    for (const char* name : {"expandir.ico", "contraer.ico", "subir1.ico"}) {
      const QIcon icon = art.icon(name);
      QVERIFY2(!icon.isNull(), name);
      const QList<QSize> sizes = icon.availableSizes();
      // Both sizes must come from the file itself, so that a small and a large use each get their
      // own picture.
      QVERIFY2(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)), name);
    }
    const auto cursor = art.cursor("mano.cur");
    QVERIFY(cursor.has_value());
    QCOMPARE(cursor->hotSpot(), QPoint(8, 0));
    QCOMPARE(cursor->pixmap().size(), QSize(32, 32));
    // Names are file names in the artwork folder and nothing else.
    QVERIFY(art.icon("../lib/expandir.ico").isNull());
    QVERIFY(art.icon("missing.ico").isNull());
    QVERIFY(!art.cursor("expandir.ico").has_value());  // an icon has no hot spot
  }

  void hot_spot_of_broken_files() {
    QVERIFY(!qtd::cursor_hot_spot(QByteArray()).has_value());
    // Thirty zero bytes are long enough for a header and one entry, so this is refused for its
    // content, where the empty array is refused for its length.
    QVERIFY(!qtd::cursor_hot_spot(QByteArray(30, '\0')).has_value());
    QFile cur(QString(ORDAV_LIB_DIR) + "/mano.cur");
    QVERIFY(cur.open(QIODevice::ReadOnly));
    // The first 22 bytes are enough: a 6-byte header and one 16-byte directory entry, which in a
    // cursor file holds the hot spot.
    QCOMPARE(qtd::cursor_hot_spot(cur.read(22)), std::optional<QPoint>(QPoint(8, 0)));
  }

  // In the search row, 300 less margins of 4 on both sides and two gaps of 4 leaves 284. The check
  // box takes 16, and the least widths 80 and 50 take 130 of the remaining 268. The 138 left over
  // is split into 69 each, giving widths of 149 and 119. The check box, 16 high in a row of 20,
  // moves down by 2, from 3 to 5.
  void fitted_rows_data() {
    // Boxes as (field, x, y, width, height, least width, least height, across, down);
    // the container is 300 wide as designed and as drawn, 200 high.
    QTest::addColumn<QList<QList<int>>>("boxes");
    QTest::addColumn<QList<QList<int>>>("rows");  // fields, row by row, left to right
    QTest::addColumn<QList<QList<int>>>("at");    // by field number: x, y, width, height
    // Overlapping extents make a row ordered by x even when the tops differ; the row
    // spans the design, so the entry designed too narrow and the list start from their
    // least and share the room; the check box keeps its own size, centred.
    QTest::newRow("a search row") << QList<QList<int>>{{1, 60, 10, 200, 16, 50, 20, 1, 0},
                                                       {2, 4, 12, 10, 16, 80, 20, 1, 0},
                                                       {3, 280, 9, 0, 0, 16, 16, 0, 0}}
                                  << QList<QList<int>>{{2, 1, 3}}
                                  << QList<QList<int>>{
                                         {157, 3, 119, 20}, {4, 3, 149, 20}, {280, 5, 16, 16}};
    // Rows stack; the list takes the height left; a row that does not span the design
    // keeps its place across, scaled.
    QTest::newRow("rows and a list")
        << QList<QList<int>>{{1, 4, 30, 290, 160, 60, 60, 1, 1},
                             {2, 4, 4, 290, 20, 100, 24, 0, 0},
                             {3, 200, 192, 90, 6, 80, 24, 0, 0}}
        << QList<QList<int>>{{2}, {1}, {3}}
        << QList<QList<int>>{{4, 30, 292, 140}, {4, 3, 292, 24}, {200, 173, 90, 24}};
  }
  void fitted_rows() {
    QFETCH(QList<QList<int>>, boxes);
    QFETCH(QList<QList<int>>, rows);
    QFETCH(QList<QList<int>>, at);
    std::vector<qtd::FitBox> in;
    for (const QList<int>& b : boxes)
      in.push_back({b[0], QRect(b[1], b[2], b[3], b[4]), QSize(b[5], b[6]), b[7] != 0, b[8] != 0});
    QList<QList<int>> got_rows;
    for (const auto& row : qtd::fit_rows(in)) {
      QList<int> fields;
      for (const qtd::FitBox& b : row) fields << b.field;
      got_rows << fields;
    }
    QCOMPARE(got_rows, rows);
    // For "rows and a list", 200 less margins of 3 at top and bottom and two gaps of 3 leaves 188.
    // The two other rows take their least of 24 each, so the list gets 140 and the last row starts
    // at 30 + 140 + 3 = 173.
    const auto placed = qtd::fit(in, 300, QSize(300, 200), qtd::FitSpacing{4, 3, 4, 3});
    QList<QList<int>> got;
    // The comparison relies on the result being walked by field number, the order in which `at` is
    // written, and not by row.
    for (const auto& [field, r] : placed) got << QList<int>{r.x(), r.y(), r.width(), r.height()};
    QCOMPARE(got, at);
    // Squeezed below its least, the container keeps every box whole.
    const QSize least = qtd::fitted_least(in, qtd::FitSpacing{4, 3, 4, 3});
    for (const auto& [field, r] : qtd::fit(in, 300, QSize(10, 10), qtd::FitSpacing{4, 3, 4, 3})) {
      // QRect::right() is x + width - 1, so a box that ends exactly at the least width still
      // passes.
      QVERIFY(r.right() < least.width());
      for (const qtd::FitBox& b : in) {
        if (b.field == field) QVERIFY(r.width() >= b.least.width());
      }
    }
  }

  void contrast_and_readable_text() {
    // 21 is the top of the scale, (1 + 0.05) / (0 + 0.05), and a colour against itself gives the
    // bottom, 1.
    QCOMPARE(qtd::contrast_ratio(Qt::black, Qt::white), 21.0);
    QCOMPARE(qtd::contrast_ratio(Qt::red, Qt::red), 1.0);
    QCOMPARE(qtd::readable_on(qtd::runtime_colour(200 | (222 << 8) | (227 << 16))),
             QColor(Qt::black));
    QCOMPARE(qtd::readable_on(QColor(0x1E, 0x20, 0x24)), QColor(Qt::white));
    // A fixed field gets its text with it, whatever the palette brought.
    QWidget w;
    QPalette dark = qtd::dark_palette();
    w.setPalette(dark);
    // Only the background is passed; the text colour is derived from it. The dark palette is set
    // first so that its own text colour would show up here if it were left in place.
    qtd::fix_colours(&w, QPalette::Base, QPalette::Text, 0xFFFFFF);
    QCOMPARE(w.palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(w.palette().color(QPalette::Text), QColor(Qt::black));
    // Disabled text may be fainter than normal text, but it must still stand out from the white
    // field.
    QVERIFY(qtd::contrast_ratio(w.palette().color(QPalette::Disabled, QPalette::Text), Qt::white) >
            1.5);
    QCOMPARE(w.palette().color(QPalette::Window), dark.color(QPalette::Window));  // untouched
  }

  void captions_without_their_marks_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("plain");
    QTest::newRow("mnemonic") << "&Expandir Todo"
                              << "Expandir Todo";
    QTest::newRow("none") << "Contraer Todo"
                          << "Contraer Todo";
    // A doubled mark stands for a real ampersand, so one of the two has to stay, while a single
    // mark goes, even at the end with no letter after it.
    QTest::newRow("doubled") << "Salir && volver"
                             << "Salir & volver";
    QTest::newRow("trailing") << "Fin&"
                              << "Fin";
  }
  void captions_without_their_marks() {
    QFETCH(QString, caption);
    QTEST(qtd::plain_caption(caption), "plain");
  }

  void a_style_asked_on_the_command_line_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asked");
    QTest::newRow("-style NAME") << QStringList{"host", "-style", "windows"} << true;
    QTest::newRow("--style=NAME") << QStringList{"host", "--style=windows"} << true;
    // Shares only its beginning with -style, so the option's whole name has to be compared. In the
    // next row the word lacks its dashes and is merely another option's value.
    QTest::newRow("a style sheet") << QStringList{"host", "-stylesheet", "a.qss"} << false;
    QTest::newRow("a value named style") << QStringList{"host", "--user", "style"} << false;
    QTest::newRow("nothing") << QStringList{"host"} << false;
  }
  void a_style_asked_on_the_command_line() {
    QFETCH(QStringList, arguments);
    std::vector<QByteArray> bytes;
    std::vector<char*> argv;
    bytes.reserve(static_cast<std::size_t>(arguments.size()));
    argv.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& a : arguments) bytes.push_back(a.toLocal8Bit());
    // The pointers lead into the arrays held by `bytes`, so they are taken only after it is
    // completely filled, and it must outlive the call below.
    for (QByteArray& b : bytes) argv.push_back(b.data());
    QTEST(qtd::asks_for_style(static_cast<int>(argv.size()), argv.data()), "asked");
  }

  // A style the user asked for stays; Fusion only when nothing was asked.
  void the_style_asked_for_is_kept() {
    auto style = [] { return QApplication::style()->name().toLower(); };
    QApplication::setStyle("Windows");
    QVERIFY(qtd::set_up_application(*qApp, {.style_asked = true}));
    QCOMPARE(style(), QString("windows"));
    // The override in the environment counts as asking too, even though style_asked is left false
    // in the next call.
    qputenv("QT_STYLE_OVERRIDE", "windows");
    QVERIFY(qtd::set_up_application(*qApp, {}));
    QCOMPARE(style(), QString("windows"));
    // Has to go before the last call, which expects Fusion to replace the Windows style that is
    // still active.
    qunsetenv("QT_STYLE_OVERRIDE");
    QVERIFY(qtd::set_up_application(*qApp, {}));
    QCOMPARE(style(), QString("fusion"));
  }

  // Qt's own texts come in Spanish; the runtime's own texts pass as they are.
  void qt_texts_in_spanish() {
    // Must come before the box and the menu are made, because they take their texts at creation.
    QVERIFY(qtd::set_up_application(*qApp, {}));
    QCOMPARE(QApplication::style()->name().toLower(), QString("fusion"));
    QMessageBox box(QMessageBox::Warning, "Search results", "'x' not found.",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    auto plain = [&](QMessageBox::StandardButton b) {
      return qtd::plain_caption(box.button(b)->text());
    };
    QCOMPARE(plain(QMessageBox::Yes), QString::fromUtf8("Sí"));
    QCOMPARE(plain(QMessageBox::No), QString("No"));
    QCOMPARE(plain(QMessageBox::Cancel), QString("Cancelar"));
    QCOMPARE(box.text(), QString("'x' not found."));
    QLineEdit edit;
    // The caller owns this menu. Declared after `edit`, it is destroyed before it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList actions;
    // An action's text may carry its shortcut after a tab, so only the part before the tab is
    // compared.
    for (QAction* a : menu->actions()) actions << qtd::plain_caption(a->text()).split('\t').front();
    QVERIFY2(actions.contains("Deshacer") && actions.contains("Pegar"),
             qPrintable(actions.join('|')));
  }

  // The slot runs on the GUI thread, and the QTRY checks keep its event loop turning while they
  // wait. The runtime thread's request needs that loop to open its box; a plain blocking wait here
  // would leave both threads waiting for each other.
  void a_runtime_thread_waits_for_the_answer() {
    qtd::QtDisplay display;
    rt::set_display(&display);
    answer = -1;
    const rt::ThreadNo asker = rt::start({"Test:Ask", &ask_yes_cancel, nullptr}, 25000);
    QVERIFY(asker != 0);
    QTRY_COMPARE(display.open_boxes().size(), std::size_t{1});
    QMessageBox* box = display.open_boxes().front();
    QCOMPARE(box->text(), QString("Una\ndos"));
    QVERIFY(box->defaultButton() == box->button(QMessageBox::Cancel));
    QCOMPARE(answer.load(), -1);  // still waiting
    box->button(QMessageBox::Yes)->click();
    // The asking thread stores the answer in its own time after the click, so this has to be
    // polled.
    QTRY_COMPARE(answer.load(), rt::button::Yes);
    rt::join_all();

    // Shutting down answers a box that is still open with its escape answer, so the
    // asking thread ends instead of waiting for ever; later boxes are not shown.
    answer = -1;
    rt::start({"Test:Ask", &ask_yes_cancel, nullptr}, 25000);
    QTRY_COMPARE(display.open_boxes().size(), std::size_t{1});
    display.refuse_messages();
    QTRY_COMPARE(answer.load(), rt::button::Cancel);
    // Reset so that the Cancel expected next can only come from the third question, not from the
    // one before.
    answer = -1;
    rt::start({"Test:Ask", &ask_yes_cancel, nullptr}, 25000);
    QTRY_COMPARE(answer.load(), rt::button::Cancel);
    QVERIFY(display.open_boxes().empty());
    rt::join_all();
    // The display is local to this slot, so the runtime lets go of it before it is destroyed, and
    // only after join_all() has seen the asking threads end.
    rt::set_display(nullptr);
  }
};

// Supplies main() with the application object that widgets, fonts and styles need. The moc output
// is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(DisplayTests)
#include "display_tests.moc"
