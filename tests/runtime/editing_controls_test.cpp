// The controls an editing window needs: a password entry that keeps what is typed to
// itself, a live entry that reports each change, a table whose cells are chosen and
// edited through its source (its columns, too, when only the source knows them), and
// lists given new rows while the window is open.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/headless/headless_display.h"
#include "runtime/display.h"
#include "runtime/queue.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "runtime/window.h"
#include "tests/runtime/on_screen.h"

namespace {

using rt::Input;
using Kind = rt::Input::Kind;

enum Field : int32_t { NAME = 1, SECRET = 2, TABLE = 3, LIST = 4 };

struct Line {
  rt::FString<20> name;
  rt::FString<4> group;
  rt::FString<10> state;
};

rt::WindowDescription describe() {
  rt::WindowDescription d;
  d.name = "W";
  d.at = {0, 0, 200, 200};
  auto add = [&d](int32_t field, const char* name,
                  rt::ControlKind kind) -> rt::ControlDescription& {
    rt::ControlDescription c;
    c.field = field;
    c.name = name;
    c.kind = kind;
    c.at = {4, 4 + 20 * field, 100, 12};
    d.controls.push_back(c);
    return d.controls.back();
  };
  add(NAME, "?NOMBRE", rt::ControlKind::Entry).live = true;
  add(SECRET, "?CLAVE", rt::ControlKind::Password).live = true;
  add(TABLE, "?TABLA", rt::ControlKind::Table).columns = {
      {"Usuario", 60, false}, {"Grupo", 20, true}, {"Estado", 40, false}};
  add(LIST, "?LISTA", rt::ControlKind::List);
  return d;
}

class EditingControls : public testrt::OnScreen {
 public:
  void SetUp() override {
    OnScreen::SetUp();
    for (const char* who : {"ana", "beto"}) {
      lines.buffer() = Line{};
      lines.buffer().name = who;
      lines.buffer().group = "OPER";
      lines.buffer().state = "activo";
      lines.add();
    }
    window.bind_string(NAME, name, 8);
    window.bind_string(SECRET, secret, 64);
    window.bind_list(TABLE, std::make_shared<rt::QueueListSource<Line>>(
                                lines,
                                [](const Line& l) {
                                  rt::ListRow r;
                                  r.cells = {l.name.str(), l.group.str(), l.state.str()};
                                  return r;
                                },
                                nullptr,
                                [](Line& l, int32_t column, const std::string& text) {
                                  if (column != 2 || text.size() > 4) return false;
                                  l.group = text;
                                  return true;
                                }));
    window.open();
    ASSERT_TRUE(window.next_event());
  }
  void TearDown() override {
    window.close();
    OnScreen::TearDown();
  }

  Input input(Kind kind, int32_t field, int32_t row = 0, int32_t value = 0,
              std::string text = {}) const {
    Input in;
    in.kind = kind;
    in.window = window.id();
    in.field = field;
    in.row = row;
    in.value = value;
    in.text = std::move(text);
    return in;
  }
  // The event the input raises, or kMarker when it raises none.
  int32_t event_after(const Input& in) {
    rt::send_input(in);
    window.post(kMarker, 0);
    EXPECT_TRUE(window.next_event());
    const int32_t number = window.event_number();
    event_field = window.field();
    if (number != kMarker) {
      EXPECT_TRUE(window.next_event());
      EXPECT_EQ(window.event_number(), kMarker);
    }
    return number;
  }
  const rt::ControlState& shown(int32_t field) {
    latest = *screen.latest(window.id());
    for (const auto& c : latest.controls) {
      if (c.field == field) return c;
    }
    throw std::logic_error("no such control");
  }
  rt::WindowSnapshot latest;
  int32_t event_field = 0;  // the field of the event event_after() saw
  rt::Queue<Line> lines;
  std::string name, secret;
  rt::Window window{describe()};
};

TEST_F(EditingControls, LiveEntriesReportEachChangeAndKeepUtf8WholeAtTheirLimit) {
  EXPECT_EQ(event_after(input(Kind::Typed, NAME, 0, 0, "jos")), rt::ev::TextChanged);
  EXPECT_EQ(event_field, NAME);
  EXPECT_EQ(name, "jos");
  // Eight bytes hold "josé" and "ñ" whole and not half of the next character.
  event_after(input(Kind::Typed, NAME, 0, 0, "josé ñú"));
  EXPECT_EQ(name, "josé ñ");
  // Handed over on leaving, the text raises nothing.
  EXPECT_EQ(event_after(input(Kind::Text, NAME, 0, 0, "eva")), kMarker);
  EXPECT_EQ(name, "eva");
  window.display();
  EXPECT_EQ(shown(NAME).text, "eva");
}

TEST_F(EditingControls, APasswordNeverLeavesTheWindow) {
  EXPECT_EQ(event_after(input(Kind::Typed, SECRET, 0, 0, "contraseña-1")), rt::ev::TextChanged);
  EXPECT_EQ(secret, "contraseña-1");
  window.display();
  EXPECT_EQ(shown(SECRET).text, "");
  EXPECT_EQ(shown(SECRET).value, 12);  // characters, not bytes
  const std::string dumped = window.describe_contents().dump();
  EXPECT_EQ(dumped.find("contrase"), std::string::npos) << dumped;
  EXPECT_EQ(window.describe_contents()["?CLAVE"]["length"], 12);
}

TEST_F(EditingControls, TableCellsAreChosenAndEditedThroughTheirSource) {
  EXPECT_EQ(event_after(input(Kind::SelectCell, TABLE, 2, 3)), rt::ev::NewSelection);
  EXPECT_EQ(window.choice(TABLE), 2);
  window.display();
  EXPECT_EQ(shown(TABLE).column, 3);

  EXPECT_EQ(event_after(input(Kind::EditCell, TABLE, 2, 2, "ADM")), rt::ev::CellEdited);
  EXPECT_EQ(lines.row(2).group.view(), "ADM ");

  struct Refused {
    const char* what;
    Input in;
  };
  const Refused refused[] = {
      {"a column that is not editable", input(Kind::EditCell, TABLE, 1, 1, "zoe")},
      {"a text the source does not take", input(Kind::EditCell, TABLE, 1, 2, "DEMASIADO")},
      {"no such row", input(Kind::EditCell, TABLE, 3, 2, "X")},
      {"no such column", input(Kind::SelectCell, TABLE, 1, 4)},
      {"a list is not a table", input(Kind::SelectCell, LIST, 1, 1)},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(event_after(r.in), kMarker);
  }
  EXPECT_EQ(lines.row(1).name.view().substr(0, 3), "ana");
  EXPECT_EQ(lines.row(1).group.view(), "OPER");
  window.display();
  const auto& table = shown(TABLE);
  ASSERT_EQ(table.rows.size(), 2U);
  EXPECT_EQ(table.rows[1].cells, (std::vector<std::string>{"beto", "ADM", "activo"}));
}

TEST_F(EditingControls, ListsTakeNewRowsWhileTheWindowIsOpen) {
  lines.buffer() = Line{};
  lines.buffer().name = "carla";
  lines.add();
  window.display();
  ASSERT_EQ(shown(TABLE).rows.size(), 3U);
  EXPECT_EQ(shown(TABLE).rows[2].cells.front(), "carla");

  // A list bound only now, to a queue of its own, shows from the next redisplay.
  auto later = std::make_shared<rt::Queue<Line>>();
  later->buffer().name = "nuevo";
  later->add();
  window.bind_list(LIST, std::make_shared<rt::QueueListSource<Line>>(*later, [](const Line& l) {
                     rt::ListRow r;
                     r.text = l.name.str();
                     return r;
                   }));
  EXPECT_EQ(shown(LIST).rows.size(), 0U);
  window.display();
  ASSERT_EQ(shown(LIST).rows.size(), 1U);
  EXPECT_EQ(shown(LIST).rows[0].text, "nuevo");
  EXPECT_EQ(event_after(input(Kind::Select, LIST, 1)), rt::ev::NewSelection);
}

// A grid whose columns are known only when it is read (one per group): the source
// names them, the snapshot and the dump carry them, and a column of choices takes
// nothing but one of its choices.
class GridOfChoices final : public rt::ListSource {
 public:
  std::vector<std::vector<std::string>> cells{{"?Ok", "no", "no"}, {"?Borrar", "no", "sí"}};
  int32_t count() const override { return static_cast<int32_t>(cells.size()); }
  rt::ListRow row(int32_t position) const override {
    rt::ListRow r;
    r.cells = cells[static_cast<std::size_t>(position - 1)];
    return r;
  }
  void set_level(int32_t, int32_t) override {}
  bool set_cell(int32_t position, int32_t column, const std::string& text) override {
    cells[static_cast<std::size_t>(position - 1)][static_cast<std::size_t>(column - 1)] = text;
    return true;
  }
  std::vector<rt::TableColumn> columns() const override {
    return {
        {"Control", 40, false}, {"ADM", 20, true, {"no", "sí"}}, {"OPER", 20, true, {"no", "sí"}}};
  }
};

TEST_F(EditingControls, ATableShowsTheColumnsItsSourceNamesAndTheirChoicesOnly) {
  auto grid = std::make_shared<GridOfChoices>();
  window.bind_list(TABLE, grid);
  window.display();
  ASSERT_EQ(shown(TABLE).columns.size(), 3U);
  EXPECT_EQ(shown(TABLE).columns[2].heading, "OPER");
  EXPECT_EQ(window.describe_contents()["?TABLA"]["columns"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"Control", "ADM", "OPER"}));

  EXPECT_EQ(event_after(input(Kind::EditCell, TABLE, 1, 3, "sí")), rt::ev::CellEdited);
  EXPECT_EQ(grid->cells[0][2], "sí");
  // Not one of the column's choices, a column the source does not name, a column that
  // is not editable: the cell stays as it was.
  for (const Input& in :
       {input(Kind::EditCell, TABLE, 2, 2, "quizá"), input(Kind::EditCell, TABLE, 2, 2, "SÍ"),
        input(Kind::EditCell, TABLE, 2, 4, "no"), input(Kind::EditCell, TABLE, 2, 1, "?Nuevo")}) {
    EXPECT_EQ(event_after(in), kMarker) << in.value << " " << in.text;
  }
  EXPECT_EQ(grid->cells[1], (std::vector<std::string>{"?Borrar", "no", "sí"}));
  // The description's table had three columns too; its second one took any text, the
  // source's takes choices: what counts is the source's.
  EXPECT_EQ(event_after(input(Kind::EditCell, TABLE, 2, 2, "ADM")), kMarker);
}

}  // namespace
