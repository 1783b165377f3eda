// The security-definition window through its inputs, as the panel's thread runs it:
// what it shows, what a Save writes and when, and that cancelling, closing and a
// store that refuses the write leave the store as it was.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "modules/kevo55/definition.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "runtime/thread.h"
#include "runtime/window.h"
#include "tests/common/windows.h"
#include "tests/modules/window_support.h"

namespace {

using Kevo55::ControlChoice;
using modules_test::headless;

// A store that keeps what it was asked to write, and refuses while `failure` is set.
class RecordingStore final : public Kevo55::DefinitionStore {
 public:
  // Both names are ignored: whatever procedure is asked for, `held` comes back, and the empty
  // string reports success as it does in save().
  std::string load(std::string_view, std::string_view, Kevo55::ProcedureSecurity& out) override {
    // The window calls in from its own thread while the test's thread owns the fixture; the tests
    // read the members unlocked only after waiting for that thread to go idle or end.
    std::lock_guard lock(mutex);
    out = held;
    return {};
  }
  std::string save(std::string_view application, std::string_view procedure,
                   const Kevo55::DefinitionSave& save, std::string_view user) override {
    std::lock_guard lock(mutex);
    // Refusing comes before recording, so a refused save leaves `saves` and `last_call` as they
    // were.
    if (!failure.empty()) return failure;
    saves.push_back(save);
    last_call = std::string(application) + "|" + std::string(procedure) + "|" + std::string(user);
    return {};
  }
  std::mutex mutex;
  Kevo55::ProcedureSecurity held;
  std::string failure;
  std::vector<Kevo55::DefinitionSave> saves;
  std::string last_call;
};

// A global because run_definition() is started through a plain function pointer and takes no
// arguments. Set it before open(); TearDown() clears it for the next test.
bool with_fields = false;

// What Alt+F12 does on the panel's thread: the panel's window is open when the
// definition procedure is called with its secured controls.
void run_definition() {
  rt::WindowDescription d;
  d.description = "Test$Caller";
  d.name = "W$CALLER";
  auto add = [&d](int32_t field, const char* name, rt::ControlKind kind, const char* text,
                  const char* tip, const char* icon) {
    d.controls.push_back(
        {.field = field, .name = name, .kind = kind, .text = text, .icon = icon, .tip = tip});
  };
  // Each control gets its caption from a different source: the button's text without its "&", the
  // entry's tip, and the second button's icon name.
  add(1, "?BUTTON7", rt::ControlKind::Button, "&Expandir Todo", "", "expandir.ico");
  add(2, "?LOC:FIND", rt::ControlKind::Entry, "", "Buscar", "");
  add(3, "?BUTTON4", rt::ControlKind::Button, "", "", "subir1.ico");
  rt::Window caller(d);
  caller.open();
  rt::Queue<Kevo55::KevoQUEUECTL> controls;
  // The spellings differ in case from the caller's controls, and the last name repeats the first
  // in capitals, so four rows must become three lines on screen.
  for (const char* name : {"?Button7", "?loc:find", "?Button4", "?BUTTON7"}) {
    controls.buffer().NOMBRECONTROL = name;
    controls.add();
  }
  rt::Queue<Kevo55::KevoQUEUECMP> fields;
  // The queue is handed over either way; an empty one means there is no field list to show.
  if (with_fields) {
    fields.buffer().NOMBRECAMPO = "EMP:SALARIO";
    fields.buffer().ARCHIVO = "EMPLEADOS";
    fields.add();
  }
  // The queues and the caller's window are locals here, so they live for as long as the definition
  // window runs; once it closes, this function returns and the thread ends.
  Kevo55::Kevo045(controls, fields);
}

constexpr rt::Procedure kDefinition{"Test:Definition", &run_definition, nullptr};

// The tests drive the window by control name: each helper takes a snapshot, finds the control in
// it, and the input helpers then wait until the threads are idle, so the next read sees the
// settled result.
class DefinitionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless();
    Kevo55::policy::reset();
    // The window takes the user, procedure and application from these globals; they come back in
    // its ?PROCESO line and in the store's `last_call`.
    Kevo::USUARIO.set(rt::CString<31>(std::string_view("admin")));
    Kevo::PROCESO.set(rt::FString<25>(std::string_view("Ordav:TreeApp")));
    Kevo::APLICACION.set(rt::FString<12>(std::string_view("CORVENA")));
    // Only OPER has a stored choice, so each ADM line starts as not secured. The key is in
    // capitals while the caller says "?Button7"; the two have to match all the same.
    store_->held.defined = true;
    store_->held.groups = {{"ADM", "Administradores"}, {"OPER", "Operadores"}};
    store_->held.choices["OPER"]["?BUTTON7"] = ControlChoice::AlwaysGreyed;
    Kevo55::set_definition_store(store_);
  }
  void TearDown() override {
    // Windows go first, so that none is still working with the store, the policy or the session
    // when those are reset.
    modules_test::close_every_window();
    Kevo55::set_definition_store(nullptr);
    Kevo55::policy::reset();
    Rundel::reset_session();
    with_fields = false;
  }

  // Opens the window on a thread of its own; false when it did not open.
  bool open() {
    thread_ = rt::start(kDefinition, 25000);
    rt::wait_idle();
    // The caller's window opens on this same thread, so finding a window is not enough: its
    // description has to be the definition window's.
    const auto s = headless().window_of(thread_);
    return s && s->description->description == "Kevo045$Kevo045";
  }
  // Dereferences the optional unchecked, so call it only while the thread has a window;
  // still_open() is the question to ask after a close.
  rt::WindowSnapshot now() const { return *headless().window_of(thread_); }
  bool still_open() const {
    const auto s = headless().window_of(thread_);
    return s && s->description->description == "Kevo045$Kevo045";
  }
  static int32_t field(const rt::WindowSnapshot& s, const std::string& name) {
    for (const auto& c : s.description->controls) {
      if (c.name == name) return c.field;
    }
    // A missing name marks the test as failed but lets it run on, with 0 as the field number.
    ADD_FAILURE() << "no control " << name;
    return 0;
  }
  // The result points into `s`, so the snapshot must outlive it. In selected() and text() the
  // temporary from now() lasts just long enough for the value to be copied out.
  static const rt::ControlState& state(const rt::WindowSnapshot& s, const std::string& name) {
    const int32_t f = field(s, name);
    for (const auto& c : s.controls) {
      if (c.field == f) return c;
    }
    // Some reference has to be returned when nothing matches, so the first control stands in; the
    // snapshot must hold at least one.
    return s.controls.front();
  }
  int32_t selected(const std::string& name) const { return state(now(), name).selected; }
  std::string text(const std::string& name) const { return state(now(), name).text; }

  // The window and field numbers are looked up afresh for each input, since every open() makes a
  // new window. `row` matters to Choose and `value` to Check.
  void input(rt::Input::Kind kind, const std::string& name, int32_t row = 0, int32_t value = 0) {
    const auto s = now();
    rt::Input in;
    in.kind = kind;
    in.window = s.window;
    in.field = field(s, name);
    in.row = row;
    in.value = value;
    rt::send_input(in);
    rt::wait_idle();
  }
  // Rows count from 1: with the fixture's groups, choose("?GRUPO", 2) picks OPER.
  void choose(const std::string& name, int32_t row) { input(rt::Input::Kind::Choose, name, row); }
  void press(const std::string& name) { input(rt::Input::Kind::Pressed, name); }
  // Sends the state wanted, not a toggle, so ticking a box that is already ticked leaves it
  // ticked.
  void tick(const std::string& name, bool on) {
    input(rt::Input::Kind::Check, name, 0, on ? 1 : 0);
  }

  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  rt::ThreadNo thread_ = 0;
};

TEST(DefinitionChoices, PairsReadAsThePanelReadsThemAndWriteBackTheSameChoice) {
  struct Case {
    char noejec, ver;
    ControlChoice choice;
  };
  // After '1', a D in either case greys and anything else hides. After '2', D or x greys on change
  // but a blank secures nothing. Any other first character secures nothing, even with a D after
  // it.
  const Case cases[] = {
      {'1', 'D', ControlChoice::AlwaysGreyed},   {'1', 'd', ControlChoice::AlwaysGreyed},
      {'1', ' ', ControlChoice::AlwaysHidden},   {'1', 'X', ControlChoice::AlwaysHidden},
      {'2', 'D', ControlChoice::GreyedOnChange}, {'2', 'x', ControlChoice::GreyedOnChange},
      {'2', ' ', ControlChoice::NotSecured},     {' ', ' ', ControlChoice::NotSecured},
      {'0', 'D', ControlChoice::NotSecured},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kevo55::choice_of(c.noejec, c.ver), c.choice) << c.noejec << c.ver;
    // Several pairs read as the same choice, so the round trip compares choices and not letters:
    // '1','X' need not be written back as "1X".
    const std::string written = Kevo55::pair_of(c.choice);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(Kevo55::choice_of(written[0], written[1]), c.choice) << written;
  }
}

TEST_F(DefinitionWindowTest, ShowsTheProcedureTheStoreAndTheCallersCaptions) {
  ASSERT_TRUE(open());
  const auto s = now();
  EXPECT_EQ(s.title, "Seguridad de Controles");
  EXPECT_EQ(text("?PROCESO"), "Procedimiento:  Ordav:TreeApp");
  EXPECT_EQ(state(s, "?DEFINIDA").value, 1);
  EXPECT_EQ(modules_test::rows_of(s, field(s, "?GRUPO")),
            (std::vector<std::string>{"ADM  Administradores", "OPER  Operadores"}));
  // The first group, ADM, is on screen when the window opens.
  EXPECT_EQ(selected("?GRUPO"), 1);
  // One line per control, a repeated name once, each with its caption.
  EXPECT_EQ(text("?CONTROL1"), "?Button7");
  EXPECT_EQ(text("?TEXTO1"), "Expandir Todo");
  EXPECT_EQ(text("?TEXTO2"), "Buscar");
  EXPECT_EQ(text("?TEXTO3"), "(icono subir1.ico)");
  // A line takes three field numbers (name, caption, choice), so a fourth line's name would sit
  // three after the third's. Its absence shows that "?BUTTON7" was merged into "?Button7".
  EXPECT_EQ(s.description->control(field(s, "?CONTROL3") + 3), nullptr);
  // This order gives the row numbers used throughout these tests: 1 not secured, 2 greyed, 3
  // hidden, 4 greyed on change.
  EXPECT_EQ(modules_test::rows_of(s, field(s, "?SEGURIDAD1")),
            (std::vector<std::string>{"Sin seguridad", "Siempre deshabilitado", "Siempre oculto",
                                      "Deshabilitado al modificar"}));
  EXPECT_EQ(selected("?SEGURIDAD1"), 1);
  // No field list was handed, so none is shown.
  for (const auto& c : s.description->controls) EXPECT_NE(c.name, "?CAMPOS");

  choose("?GRUPO", 2);
  EXPECT_EQ(selected("?SEGURIDAD1"), 2);  // OPER's ?Button7 is greyed
  EXPECT_EQ(selected("?SEGURIDAD2"), 1);
  EXPECT_TRUE(store_->saves.empty());
}

TEST_F(DefinitionWindowTest, ShowsTheFieldListWhenItIsNotEmpty) {
  with_fields = true;
  ASSERT_TRUE(open());
  const auto s = now();
  EXPECT_EQ(modules_test::rows_of(s, field(s, "?CAMPOS")),
            (std::vector<std::string>{"EMP:SALARIO  (EMPLEADOS)"}));
}

TEST_F(DefinitionWindowTest, SaveWritesTheGroupOnScreenOnceAndCloses) {
  ASSERT_TRUE(open());
  choose("?GRUPO", 2);
  choose("?SEGURIDAD3", 3);  // ?Button4 hidden for OPER
  tick("?DEFINIDA", false);
  EXPECT_TRUE(store_->saves.empty());  // nothing is written before Save
  press("?GUARDAR");
  // An assertion that stops the test, because front() on an empty vector is undefined.
  ASSERT_EQ(store_->saves.size(), 1u);
  const Kevo55::DefinitionSave& saved = store_->saves.front();
  EXPECT_FALSE(saved.defined);
  EXPECT_EQ(saved.group, "OPER");
  using Line = std::pair<std::string, ControlChoice>;
  // The whole group is written, not just the edited line: ?Button7 keeps the greyed choice loaded
  // from the store. The names are spelled as the caller gave them, without the repeat.
  EXPECT_EQ(saved.controls, (std::vector<Line>{{"?Button7", ControlChoice::AlwaysGreyed},
                                               {"?loc:find", ControlChoice::NotSecured},
                                               {"?Button4", ControlChoice::AlwaysHidden}}));
  EXPECT_EQ(store_->last_call, "CORVENA|Ordav:TreeApp|admin");
  // Waiting for the thread to end keeps the check below from racing with its last steps.
  rt::join_all();
  EXPECT_FALSE(rt::is_running(thread_));
}

// With unsaved edits, Cancel asks Yes/No/Cancel and the close box (Escape, Ctrl+W)
// asks Yes/No; No closes and writes nothing, Cancel keeps the window and its edits,
// Yes saves first.
TEST_F(DefinitionWindowTest, CancelAndTheCloseBoxAskBeforeLosingEdits) {
  struct Case {
    const char* name;
    bool close_box;
    int32_t answer;
    bool stays_open;
    std::size_t saves;
  };
  const Case cases[] = {
      {"Cancel, No", false, rt::button::No, false, 0},
      {"Cancel, Cancel", false, rt::button::Cancel, true, 0},
      {"Cancel, Yes", false, rt::button::Yes, false, 1},
      {"close box, No", true, rt::button::No, false, 0},
      {"close box, Yes", true, rt::button::Yes, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One store serves all the cases, so its record is emptied to count each case alone. `held` is
    // never changed by a save, so every window opens on the same state.
    store_->saves.clear();
    ASSERT_TRUE(open());
    choose("?SEGURIDAD1", 4);
    tick("?DEFINIDA", false);
    // The answer must be waiting before the input that raises the question, because the helpers
    // return only when the threads are idle.
    headless().queue_answer(c.answer);
    if (c.close_box) {
      // Close is aimed at the window and not at a control, so it cannot go through input(), which
      // needs a control's name.
      testwin::send(rt::Input::Kind::Close, now().window);
    } else {
      press("?CANCELAR");
    }
    if (c.stays_open) {
      ASSERT_TRUE(still_open());
      EXPECT_EQ(selected("?SEGURIDAD1"), 4);
      // The edits are still there, so a second Cancel asks again; No lets the window close and
      // join_all() return.
      headless().queue_answer(rt::button::No);
      press("?CANCELAR");
    }
    rt::join_all();
    EXPECT_EQ(headless().pending_answers(), 0u);  // asked, once
    EXPECT_FALSE(rt::is_running(thread_));
    EXPECT_EQ(store_->saves.size(), c.saves);
  }
  // Nothing edited: nothing asked.
  ASSERT_TRUE(open());
  // No answer is queued, so a question raised here would turn up in take_unanswered().
  press("?CANCELAR");
  rt::join_all();
  EXPECT_TRUE(headless().take_unanswered().empty());
  EXPECT_FALSE(rt::is_running(thread_));
}

TEST_F(DefinitionWindowTest, AStoreFailureOnSaveSaysSoOnceAndKeepsTheEdits) {
  ASSERT_TRUE(open());
  choose("?SEGURIDAD2", 2);
  store_->failure = "the security store is locked by another program";
  headless().queue_answer(rt::button::Ok);
  press("?GUARDAR");
  // Together these two checks count the boxes: a second one would be left unanswered, and none at
  // all would leave the Ok in the queue.
  EXPECT_TRUE(headless().take_unanswered().empty());
  EXPECT_EQ(headless().pending_answers(), 0u);  // exactly one message box
  EXPECT_TRUE(store_->saves.empty());
  ASSERT_TRUE(still_open());
  EXPECT_EQ(selected("?SEGURIDAD2"), 2);

  // Once the store takes writes again, the same Save goes through.
  store_->failure.clear();
  press("?GUARDAR");
  ASSERT_EQ(store_->saves.size(), 1u);
  // Index 1 is ?loc:find, the second line; row 2, chosen before the refusal, is the greyed choice.
  EXPECT_EQ(store_->saves.front().controls[1].second, ControlChoice::AlwaysGreyed);
}

TEST_F(DefinitionWindowTest, ChoosingAnotherGroupAsksAboutUnsavedChanges) {
  struct Case {
    const char* name;
    int32_t answer;
    std::size_t saves;
    int32_t group_after;     // the group on screen afterwards
    int32_t adm_line_after;  // ADM's ?Button7 when seen again
  };
  // Row 3 is chosen for ADM's first line. After Yes it is still 3 on return, although this store's
  // `held` never takes it in, so the window itself remembers what it saved. After No it falls back
  // to 1, and after Cancel ADM never left the screen.
  const Case cases[] = {
      {"yes saves, then switches", rt::button::Yes, 1, 2, 3},
      {"no drops the changes, then switches", rt::button::No, 0, 2, 1},
      {"cancel stays with the changes", rt::button::Cancel, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->saves.clear();
    ASSERT_TRUE(open());
    choose("?SEGURIDAD1", 3);
    headless().queue_answer(c.answer);
    choose("?GRUPO", 2);
    EXPECT_EQ(headless().pending_answers(), 0u);
    EXPECT_EQ(store_->saves.size(), c.saves);
    EXPECT_EQ(selected("?GRUPO"), c.group_after);
    if (c.group_after == 2) choose("?GRUPO", 1);  // nothing unsaved now: no question
    EXPECT_EQ(headless().pending_answers(), 0u);
    EXPECT_EQ(selected("?SEGURIDAD1"), c.adm_line_after);
    // Queued for this case alone: an answer that no question takes would be left over for the next
    // case and upset its count.
    if (c.answer == rt::button::Cancel) headless().queue_answer(rt::button::No);  // still unsaved
    press("?CANCELAR");
    rt::join_all();
  }
}

TEST_F(DefinitionWindowTest, WithoutAStoreTheDefinitionGoesToThePolicy) {
  // Replaces the store from SetUp() before the window opens. The only group offered is then the
  // one in the GRUPO global.
  Kevo55::set_definition_store(nullptr);
  Kevo::GRUPO.set(rt::FString<4>(std::string_view("OPER")));
  ASSERT_TRUE(open());
  EXPECT_EQ(modules_test::rows_of(now(), field(now(), "?GRUPO")).size(), 1u);
  tick("?DEFINIDA", true);
  choose("?SEGURIDAD1", 2);
  press("?GUARDAR");
  rt::join_all();
  EXPECT_EQ(Kevo55::LEERSPR("CORVENA", "Ordav:TreeApp"), "1");
  // Row 2, always greyed, reads back as the pair "1D"; the untouched line below reads as two
  // blanks, not secured.
  EXPECT_EQ(Kevo55::LEERSCC("CORVENA", "Ordav:TreeApp", "?BUTTON7", "OPER"), "1D");
  EXPECT_EQ(Kevo55::LEERSCC("CORVENA", "Ordav:TreeApp", "?LOC:FIND", "OPER"), "  ");
}

}  // namespace
