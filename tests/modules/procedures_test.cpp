// The procedures the navigation tree starts: each runs a window of its own, titled
// by what it is, on the thread START made, until that window is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "interfaces/panel.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"
#include "tests/modules/window_support.h"

namespace {

using namespace std::string_view_literals;

using modules_test::headless;
using modules_test::rows_of;
using modules_test::send;

struct ProcedureCase {
  const rt::Procedure* procedure;
  const char* title;
  const char* parameter;  // null: started without one
  const char* shows;      // a line the window lists
};

const ProcedureCase kProcedures[] = {
    {&procs::PelunBrwANSF, "Calificacion de Factores", nullptr, "Modulo en uso: TUV"},
    {&procs::PelunWinAnalisis, "Analisis", nullptr, "Modulo en uso: TUV"},
    {&procs::PelunSlcANS, "Consulta de Preparacion", nullptr, "Modulo en uso: TUV"},
    {&procs::PelunSlcANSF, "Consulta de Calificacion", nullptr, "Modulo en uso: TUV"},
    {&procs::PelunBrwANS, "Preparacion del Analisis", nullptr, "Modulo en uso: TUV"},
    {&procs::PelunBrwLMT, "Factores Integrales", nullptr, "Modulo en uso: TUV"},
    {&procs::FeshSlcEMP, "Empleados", nullptr, "Seleccion de empleados"},
    {&procs::BraskBrwOFI, "Oficios", nullptr, "Catalogo de oficios"},
    {&procs::BraskBrwOFN, "Niveles", nullptr, "Catalogo de niveles de los oficios"},
    {&procs::DulvoBrwBAT, "Definidos por Usuario", nullptr,
     "Procedimientos definidos por el usuario"},
    // Without a store to administer, the console offers only the user's own page.
    {&procs::JorapTreeApp, "Modulo de Administracion", nullptr, "Mi usuario"},
    {&procs::HilnBrwTHY, "Registro de Ayuda", "Ordav:TreeApp", "Llamado desde: Ordav:TreeApp"},
    {&procs::HilnTreeAyuda, "Buscar Ayuda", "Ordav:TreeApp", "Llamado desde: Ordav:TreeApp"},
};

class ProcedureWindow : public ::testing::TestWithParam<ProcedureCase> {
 protected:
  void SetUp() override {
    headless();
    Rundel::reset_session();
    GLO::MODULO.set("TUV"sv);
  }
  void TearDown() override {
    modules_test::close_every_window();
    Rundel::reset_session();
  }
};

TEST_P(ProcedureWindow, OpensItsOwnWindowSilentlyAndRunsUntilClosed) {
  const ProcedureCase& c = GetParam();
  rt::trace::Recorder recorder;
  const std::optional<std::string> parameter =
      c.parameter ? std::optional<std::string>(c.parameter) : std::nullopt;
  const rt::ThreadNo thread = rt::start(*c.procedure, Ordav::kStartStack, parameter);
  ASSERT_NE(thread, 0);
  rt::wait_idle();

  const auto window = headless().window_of(thread);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, c.title);
  EXPECT_EQ(window->procedure, c.procedure->name);
  EXPECT_FALSE(window->hidden);
  const auto rows = rows_of(*window, 1);
  EXPECT_NE(std::find(rows.begin(), rows.end(), c.shows), rows.end())
      << "no row '" << c.shows << "'";
  // The start record is the only one: opening a window adds nothing.
  for (const auto& r : recorder.all()) EXPECT_EQ(r["event"], "start") << r.dump();
  EXPECT_TRUE(rt::is_running(thread));

  send(rt::Input::Kind::Pressed, window->window, 2);  // "&Cerrar"
  rt::join_all();
  EXPECT_FALSE(rt::is_running(thread));
  EXPECT_FALSE(headless().window_of(thread).has_value());
}

INSTANTIATE_TEST_SUITE_P(EveryStartedProcedure, ProcedureWindow, ::testing::ValuesIn(kProcedures),
                         [](const auto& param_info) {
                           std::string name = param_info.param.procedure->name;
                           name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
                           return name;
                         });

class ProcedureWindowClose : public ::testing::Test {
 protected:
  void SetUp() override { headless(); }
  void TearDown() override { modules_test::close_every_window(); }
};

TEST_F(ProcedureWindowClose, TheWindowsOwnCloseEndsTheThreadAndOthersRunOn) {
  const rt::ThreadNo first = rt::start(procs::BraskBrwOFI, Ordav::kStartStack);
  const rt::ThreadNo second = rt::start(procs::BraskBrwOFI, Ordav::kStartStack);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  rt::wait_idle();
  const auto window = headless().window_of(first);
  ASSERT_TRUE(window.has_value());

  send(rt::Input::Kind::Close, window->window);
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
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Llamado desde:"), rows.end());
}

}  // namespace
