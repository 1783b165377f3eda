// The procedures the navigation tree starts: each runs a window of its own, titled
// by what it is, on the thread START made, until that window is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "interfaces/panel.h"
#include "modules/common/procedure_window.h"
#include "modules/kevo55/kevo55.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"
#include "tests/modules/window_support.h"

namespace {

using namespace std::string_view_literals;

using modules_test::headless;
using modules_test::rows_of;
using modules_test::send;

// One row serves both the refusal test and the opening test.
struct ProcedureCase {
  const rt::Procedure* procedure;
  const char* title;
  const char* parameter;  // null: started without one
  const char* shows;      // a line the window lists
};

// Starts the case's procedure as the panel does, with its parameter when it has one.
rt::ThreadNo start_case(const ProcedureCase& c) {
  // No parameter and an empty parameter are kept apart: a null pointer becomes nullopt, not an
  // empty string.
  const std::optional<std::string> parameter =
      c.parameter ? std::optional<std::string>(c.parameter) : std::nullopt;
  return rt::start(*c.procedure, Ordav::kStartStack, parameter);
}

// The expected lines depend on the fixture's set-up: "TUV" is the module set there, and the help
// windows repeat the parameter given in their own row.
const ProcedureCase kProcedures[] = {
    {&procs::PelunBrwANSF, "Calificación de Factores", nullptr, "Módulo en uso: TUV"},
    {&procs::PelunWinAnalisis, "Análisis", nullptr, "Módulo en uso: TUV"},
    {&procs::PelunSlcANS, "Consulta de Preparación", nullptr, "Módulo en uso: TUV"},
    {&procs::PelunSlcANSF, "Consulta de Calificación", nullptr, "Módulo en uso: TUV"},
    {&procs::PelunBrwANS, "Preparación del Análisis", nullptr, "Módulo en uso: TUV"},
    {&procs::PelunBrwLMT, "Factores Integrales", nullptr, "Módulo en uso: TUV"},
    {&procs::FeshSlcEMP, "Empleados", nullptr, "Selección de empleados"},
    {&procs::BraskBrwOFI, "Oficios", nullptr, "Catálogo de oficios"},
    {&procs::BraskBrwOFN, "Niveles", nullptr, "Catálogo de niveles de los oficios"},
    {&procs::DulvoBrwBAT, "Definidos por Usuario", nullptr,
     "Procedimientos definidos por el usuario"},
    // Without a store to administer, the console offers only the user's own page.
    {&procs::JorapTreeApp, "Módulo de Administración", nullptr, "Mi usuario"},
    {&procs::HilnBrwTHY, "Registro de Ayuda", "Ordav:TreeApp", "Llamado desde: Ordav:TreeApp"},
    {&procs::HilnTreeAyuda, "Buscar Ayuda", "Ordav:TreeApp", "Llamado desde: Ordav:TreeApp"},
};

// Sets the session values that the windows and the trace are expected to show. A failed ASSERT
// leaves a test with its window still open, so windows are closed in TearDown, before the policy
// and session are reset.
class ProcedureWindow : public ::testing::TestWithParam<ProcedureCase> {
 protected:
  void SetUp() override {
    headless();
    Rundel::reset_session();
    Kevo55::policy::reset();
    Kevo::USUARIO.set("ana"sv);
    Kevo::APLICACION.set("CORVENA"sv);
    GLO::MODULO.set("TUV"sv);
  }
  void TearDown() override {
    modules_test::close_every_window();
    Kevo55::policy::reset();
    Rundel::reset_session();
  }
};

TEST_P(ProcedureWindow, RefusedItOpensNoWindowAndAnswersThree) {
  const ProcedureCase& c = GetParam();
  // The rule has to be in place before the start, because the procedure asks about itself on its
  // own thread as soon as it runs.
  Kevo55::policy::permit(c.procedure->name, false);
  rt::trace::Recorder recorder;
  const rt::ThreadNo thread = start_case(c);
  // Starting succeeds even for a refused procedure; the refusal comes afterwards, on the new
  // thread, whose number the record carries.
  ASSERT_NE(thread, 0);
  // Nobody closes a window here, so this returns only because the refused procedure ends by
  // itself.
  rt::join_all();
  EXPECT_FALSE(rt::is_running(thread));
  EXPECT_TRUE(headless().open_windows().empty());
  const auto refused = recorder.of("refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["procedure"], c.procedure->name);
  EXPECT_EQ(refused[0]["thread"], thread);
  EXPECT_EQ(refused[0]["response"], 3);
}

TEST_P(ProcedureWindow, OpensItsOwnWindowSilentlyAndRunsUntilClosed) {
  const ProcedureCase& c = GetParam();
  rt::trace::Recorder recorder;
  const rt::ThreadNo thread = start_case(c);
  ASSERT_NE(thread, 0);
  // Waits for the threads to settle, not to end: the procedure runs until its window is closed, so
  // joining at this point would never return.
  rt::wait_idle();

  const auto window = headless().window_of(thread);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, c.title);
  EXPECT_EQ(window->procedure, c.procedure->name);
  EXPECT_FALSE(window->hidden);
  const auto rows = rows_of(*window, 1);
  EXPECT_NE(std::find(rows.begin(), rows.end(), c.shows), rows.end())
      << "no row '" << c.shows << "'";
  // The start, then the procedure's own question about itself with the session's
  // user and application; opening the window adds nothing.
  const auto records = recorder.all();
  // Exactly two records, so any further traced call made while opening the window fails the test.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event"], "start");
  // Compared as dumped text, which fixes the order of members too. The application was set as
  // "CORVENA" but is traced as 12 characters, filled up with 5 spaces.
  EXPECT_EQ(records[1].dump(),
            std::string(R"({"event":"O_VERIFI","user":"ana","application":"CORVENA     ",)") +
                R"("procedure":")" + c.procedure->name + R"(","answer":1})");
  EXPECT_TRUE(rt::is_running(thread));

  // The close button must be pressed before the join, since that is what lets the thread finish.
  send(rt::Input::Kind::Pressed, window->window, 2);  // "&Cerrar"
  rt::join_all();
  EXPECT_FALSE(rt::is_running(thread));
  EXPECT_FALSE(headless().window_of(thread).has_value());
}

INSTANTIATE_TEST_SUITE_P(EveryStartedProcedure, ProcedureWindow, ::testing::ValuesIn(kProcedures),
                         [](const auto& param_info) {
                           // Test names may not contain a colon, so "Jorap:TreeApp" becomes
                           // "JorapTreeApp".
                           std::string name = param_info.param.procedure->name;
                           name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
                           return name;
                         });

// The window shows the rights of the procedure's own answer: what they withhold is
// greyed, and view-only says so.
struct RightsCase {
  // Zero in the first three withholds that right and greys its button. The last works the other
  // way round: a non-zero value brings up the view-only text.
  uint8_t add, modify, remove, view_only;
};

class ProcedureRights : public ::testing::TestWithParam<RightsCase> {
 protected:
  void SetUp() override {
    headless();
    Rundel::reset_session();
    Kevo55::policy::reset();
  }
  void TearDown() override {
    modules_test::close_every_window();
    Rundel::reset_session();
  }
};

TEST_P(ProcedureRights, TheButtonsAreGreyedAsTheRightsSay) {
  const RightsCase& c = GetParam();
  // Without a store the answer carries no rights of its own: the hand-set ones count.
  Rundel::set_process_rights(c.add, c.modify, c.remove, c.view_only);
  // Started only after the rights are set, because the new thread may build its window at once.
  const rt::ThreadNo thread = rt::start(procs::BraskBrwOFN, Ordav::kStartStack);
  ASSERT_NE(thread, 0);
  rt::wait_idle();
  const auto window = headless().window_of(thread);
  ASSERT_TRUE(window.has_value());
  // Gives a copy of the field's state. A missing field is reported with its number and answered
  // with a default state, so the remaining checks still run.
  auto control = [&](int32_t field) {
    for (const rt::ControlState& s : window->controls) {
      if (s.field == field) return s;
    }
    ADD_FAILURE() << "no field " << field;
    return rt::ControlState{};
  };
  EXPECT_EQ(control(mods::kAddField).disabled, c.add == 0);
  EXPECT_EQ(control(mods::kChangeField).disabled, c.modify == 0);
  EXPECT_EQ(control(mods::kDeleteField).disabled, c.remove == 0);
  // This field is shown or hidden, not greyed, and its text is expected to be there even while it
  // is hidden.
  EXPECT_EQ(control(mods::kViewOnlyField).hidden, c.view_only == 0);
  EXPECT_EQ(control(mods::kViewOnlyField).text, "Solo consulta");
  // Closing is not subject to the rights: even with all four at 0 the user can leave the window.
  EXPECT_FALSE(control(mods::kCloseField).disabled);
}

// The third and fourth rows are opposites, so a button tied to add in place of modify or remove
// would be caught.
INSTANTIATE_TEST_SUITE_P(Rights, ProcedureRights,
                         ::testing::Values(RightsCase{0, 0, 0, 0}, RightsCase{1, 1, 1, 0},
                                           RightsCase{1, 0, 0, 0}, RightsCase{0, 1, 1, 0},
                                           RightsCase{0, 0, 0, 1}));

TEST(ProcedureRefused, ARefusedAdministrationTreeTakesItsEntryOut) {
  headless();
  Rundel::reset_session();
  Kevo55::policy::reset();
  Kevo55::policy::permit("Jorap:TreeApp", false);
  // Declared outside the block because it is set inside it, while the queue must be let go before
  // the join: the refused thread needs the queue to take its entry out, and joining with it held
  // could wait forever.
  rt::ThreadNo thread = 0;
  {
    // As the panel does: started and registered with the queue held.
    auto q = GLO::QVARIA.access();
    // Starting and adding under one hold keeps the new thread from looking for its entry before it
    // exists, which would leave the entry behind.
    thread = rt::start(procs::JorapTreeApp, Ordav::kStartStack);
    ASSERT_NE(thread, 0);
    q->buffer().KEYTEXT = "Modulo de Administracion";
    q->buffer().PROCTEXT = "JORAP:TREEAPP";
    // Ties the entry to the thread just started, so the number must be known before the record is
    // added.
    q->buffer().THREADNO = thread;
    q->buffer().MARK = 1;
    q->add();
  }
  rt::join_all();
  EXPECT_TRUE(headless().open_windows().empty());
  // The test adds a single entry, so an empty queue means that the refused procedure removed it.
  EXPECT_EQ(GLO::QVARIA.access()->records(), 0);
  Kevo55::policy::reset();
}

// The first test leaves its second window open on purpose, so TearDown has to close whatever
// remains.
class ProcedureWindowClose : public ::testing::Test {
 protected:
  void SetUp() override { headless(); }
  void TearDown() override { modules_test::close_every_window(); }
};

TEST_F(ProcedureWindowClose, TheWindowsOwnCloseEndsTheThreadAndOthersRunOn) {
  // The same procedure is started twice, so only the thread number tells the two windows apart.
  const rt::ThreadNo first = rt::start(procs::BraskBrwOFI, Ordav::kStartStack);
  const rt::ThreadNo second = rt::start(procs::BraskBrwOFI, Ordav::kStartStack);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  rt::wait_idle();
  const auto window = headless().window_of(first);
  ASSERT_TRUE(window.has_value());

  send(rt::Input::Kind::Close, window->window);
  // The second procedure is still running, so a join of all threads would not return here.
  rt::wait_idle();
  EXPECT_FALSE(rt::is_running(first));
  EXPECT_TRUE(rt::is_running(second));
  EXPECT_TRUE(headless().window_of(second).has_value());
}

TEST_F(ProcedureWindowClose, AHelpWindowStartedWithoutItsParameterStillOpens) {
  const rt::ThreadNo thread = rt::start(procs::HilnTreeAyuda, Ordav::kStartStack);
  ASSERT_NE(thread, 0);
  rt::wait_idle();
  const auto window = headless().window_of(thread);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "Buscar Ayuda");
  const auto rows = rows_of(*window, 1);
  // Whole rows are compared, so the label must stand alone, with no caller's name after it.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Llamado desde:"), rows.end());
}

}  // namespace
