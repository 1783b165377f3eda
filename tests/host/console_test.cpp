// The administration module's console driven through the scripted host as a person
// would drive it, on a real SQLite store: an administrator sets up a group, a user
// and rules, and a second host process signs that user in and its panel obeys; a
// user who is not an administrator sees their own user and nothing else; a change
// made elsewhere is told before the console saves over it; the audit's CSV export
// keeps what a spreadsheet would run from running; unsaved entries are asked about;
// the control security grid saves every cell changed at once, and a second host
// process's panel and definition window obey it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_runner.h"

namespace host_test {
namespace {

// Signs the store's first administrator in and opens the console (thread 3) from
// the panel's administration row.
std::string console_of(const std::string& store) {
  return "newstore " + store +
         " jefa clave-de-la-jefa\n"
         "signin jefa clave-de-la-jefa\n"
         "open\nopen-node 1\naccept 2\n";
}

// Every dump of thread 3, the console, in order.
std::vector<nlohmann::json> console_dumps(const HostRun& run) {
  std::vector<nlohmann::json> dumps;
  for (const auto& r : run.records) {
    if (r["event"] == "dump" && r["thread"] == 3) dumps.push_back(r);
  }
  return dumps;
}

// The last dump of thread 3, the console.
nlohmann::json last_console_dump(const HostRun& run) {
  nlohmann::json found;
  for (const auto& r : run.records) {
    if (r["event"] == "dump" && r["thread"] == 3) found = r;
  }
  return found;
}

int count_of(const HostRun& run, const nlohmann::json& pattern) {
  int n = 0;
  for (const auto& r : run.records) n += contains(r, pattern) ? 1 : 0;
  return n;
}

TEST(Console, AnAdministratorSetsUpAUserAndARuleAndTheUsersPanelObeys) {
  const Scratch folder;
  const std::string store = folder.path() + "/security.db";
  const HostRun admin = run_host(write_script(folder, console_of(store) + R"(
on 3 choose 2 ?PAGINAS
on 3 type ?G:CODIGO OPER
on 3 type ?G:NOMBRE Operadores
on 3 press ?G:AGREGAR
on 3 choose 1 ?PAGINAS
on 3 type ?U:NOMBRE olga
on 3 type ?U:GRUPO OPER
on 3 type ?U:CLAVE clave-de-olga
on 3 dump
on 3 type ?U:REPITE clave-de-olga
on 3 press ?AGREGAR
on 3 choose 4 ?PAGINAS
on 3 type ?R:SUJETO group:OPER
on 3 type ?R:PROC *
on 3 press ?R:GUARDAR
on 3 type ?R:SUJETO group:OPER
on 3 type ?R:PROC JORAP
on 3 check ?R:DENEGAR on
on 3 press ?R:PREVER
on 3 dump
on 3 press ?R:GUARDAR
on 3 choose 7 ?PAGINAS
on 3 type ?P:USUARIO olga
on 3 press ?P:EXPLICAR
on 3 dump
on 3 choose 6 ?PAGINAS
on 3 dump
)"));
  ASSERT_EQ(admin.status, 0) << admin.output << admin.errors;
  EXPECT_EQ(admin.output.find("clave-de-olga"), std::string::npos);

  // While typing, the store's rules for the password are shown; the dump tells the
  // password's length only.
  EXPECT_EQ(
      count_of(admin,
               {{"event", "dump"},
                {"thread", 3},
                {"controls",
                 {{"?U:CLAVE", {{"length", 13}}}, {"?U:REGLAS", {{"text~", "no coinciden"}}}}}}),
      1);
  // Before it is saved, the deny shows whose panel loses what.
  EXPECT_EQ(count_of(admin, {{"event", "dump"},
                             {"controls",
                              {{"?R:CAMBIOS",
                                {{"rows",
                                  {"olga: pierde 2 filas «Administracion» «Modulo de "
                                   "Administracion»"}}}}}}}),
            1);
  // Why olga's panel is as it is, row by row, before she ever signs in.
  nlohmann::json why;
  for (const auto& r : admin.records) {
    if (r["event"] == "dump" && r["page"] == "¿Por qué?")
      why = r["controls"]["?P:RESPUESTA"]["rows"];
  }
  ASSERT_EQ(why.size(), 21u) << why;
  EXPECT_NE(why[0].get<std::string>().find("Administracion  — no se muestra: Jorap refused by "
                                           "group:OPER deny"),
            std::string::npos)
      << why[0];
  EXPECT_NE(why[2].get<std::string>().find("Corvena  — se muestra (no se pregunta)"),
            std::string::npos)
      << why[2];
  EXPECT_NE(why[17].get<std::string>().find("se muestra: allowed by group:OPER"), std::string::npos)
      << why[17];

  // Every change is in the audit, newest first, with the administrator as its actor.
  // (Sign-ins and starts are written by the session's background writer and may land
  // among them, so only the changes are looked at.)
  const nlohmann::json audit = last_console_dump(admin)["controls"]["?AUDITORIA"]["rows"];
  std::vector<nlohmann::json> changes;
  for (const auto& row : audit) {
    if (row[3] == "rule-set" || row[3] == "user-added" || row[3] == "group-added")
      changes.push_back(row);
  }
  ASSERT_EQ(changes.size(), 4u) << admin.output;
  EXPECT_EQ(changes[0][3], "rule-set");
  EXPECT_EQ(changes[0][6], "JORAP");
  EXPECT_EQ(changes[1][3], "rule-set");
  EXPECT_EQ(changes[2][3], "user-added");
  EXPECT_EQ(changes[2][4], "olga");
  EXPECT_EQ(changes[3][3], "group-added");
  for (const auto& row : changes) EXPECT_EQ(row[1], "jefa") << row;

  // Another host process: olga signs in with the password the administrator gave her,
  // must choose her own before anything opens, and then her panel leaves out the
  // administration branch and nothing else.
  const HostRun olga = run_host(write_script(folder, "store " + store + R"(
signin olga clave-de-olga
open
newpassword clave-de-olga clave-de-olga
newpassword nueva-de-olga nueva-de-olgA
newpassword nueva-de-olga nueva-de-olga
open
)"));
  ASSERT_EQ(olga.status, 0) << olga.output << olga.errors;
  EXPECT_EQ(olga.output.find("nueva-de-olga"), std::string::npos);
  EXPECT_EQ(
      count_of(olga,
               {{"event", "signin"}, {"outcome", "signed-in"}, {"new_password_needed", true}}),
      1);
  EXPECT_EQ(count_of(olga, {{"event", "open"}, {"answer", "refused"}}), 1);
  EXPECT_EQ(count_of(olga, {{"event", "newpassword"}, {"message~", "distinta"}}), 1);
  EXPECT_EQ(count_of(olga, {{"event", "newpassword"}, {"message~", "no coinciden"}}), 1);
  EXPECT_EQ(count_of(olga, {{"event", "newpassword"}, {"answer", "done"}, {"user", "olga"}}), 1);
  EXPECT_EQ(count_of(olga, {{"event", "O_VERIFI"}, {"procedure", "JORAP"}, {"answer", 0}}), 1);
  EXPECT_EQ(count_of(olga, {{"event", "O_VERIFI"}, {"procedure", "Ordav:TreeApp"}, {"answer", 1}}),
            1);
  EXPECT_EQ(count_of(olga, {{"event", "O_VERIFI"}, {"answer", 0}}), 1) << olga.output;
}

// "Ver como": the panel of anyone in a group, and of a user under rules not saved,
// without anything being written; the audit page tells whether its chain holds.
TEST(Console, APanelIsSeenAsAGroupOrWithRulesNotYetSaved) {
  const Scratch folder;
  const HostRun run = run_host(write_script(folder, console_of("security.db") + R"(
adduser olga clave-de-olga OPER
allow group:OPER *
on 3 choose 7 ?PAGINAS
on 3 type ?P:GRUPO OPER
on 3 press ?P:EXPLICAR
on 3 dump
on 3 type ?P:REGLA "group:OPER deny JORAP"
on 3 press ?P:PROBAR
on 3 type ?P:REGLA "olga allow"
on 3 press ?P:PROBAR
on 3 press ?P:EXPLICAR
on 3 dump
on 3 choose 4 ?PAGINAS
on 3 type ?F:SUJETO group:OPER
on 3 dump
on 3 choose 6 ?PAGINAS
on 3 dump
)"));
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<nlohmann::json> dumps = console_dumps(run);
  ASSERT_EQ(dumps.size(), 4u) << run.output;
  const std::string as_group = dumps[0]["controls"]["?P:RESPUESTA"]["rows"].dump();
  EXPECT_NE(as_group.find("Modulo de Administracion  — se muestra: allowed by group:OPER allow *"),
            std::string::npos)
      << as_group;
  EXPECT_NE(dumps[0]["status"].get<std::string>().find("alguien del grupo OPER"),
            std::string::npos);
  // The trial deny weighs as if saved; a rule written wrongly is refused and not added.
  const nlohmann::json& tried = dumps[1];
  EXPECT_EQ(tried["controls"]["?P:PRUEBAS"]["rows"],
            nlohmann::json({"group:OPER deny JORAP in *"}));
  EXPECT_NE(tried["status"].get<std::string>().find("reglas de prueba"), std::string::npos)
      << tried["status"];
  EXPECT_NE(tried["controls"]["?P:RESPUESTA"]["rows"][0].get<std::string>().find(
                "no se muestra: Jorap refused by group:OPER deny JORAP"),
            std::string::npos)
      << tried["controls"]["?P:RESPUESTA"];
  EXPECT_TRUE(tried["unsaved"]);
  // Nothing was written: the group's rules are as they were.
  EXPECT_EQ(dumps[2]["controls"]["?REGLAS"]["rows"].size(), 1u) << dumps[2]["controls"]["?REGLAS"];
  const std::string chain = dumps[3]["controls"]["?A:CADENA"]["text"];
  EXPECT_NE(chain.find("Cadena de auditoría íntegra"), std::string::npos) << chain;
}

TEST(Console, SomeoneWhoIsNoAdministratorSeesTheirOwnUserOnly) {
  const Scratch folder;
  const HostRun run = run_host(write_script(folder, R"(
newstore security.db jefa clave-de-la-jefa
adduser olga clave-de-olga OPER
allow group:OPER *
signin olga clave-de-olga
open
open-node 1
accept 2
on 3 dump
on 3 choose 1 ?PAGINAS
)"));
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const nlohmann::json dump = last_console_dump(run);
  EXPECT_EQ(dump["administrator"], false);
  EXPECT_EQ(dump["page"], "Mi usuario");
  EXPECT_EQ(dump["controls"]["?PAGINAS"]["rows"], nlohmann::json({"Mi usuario"}));
  const std::string mine = dump["controls"]["?MI:USUARIO"]["rows"].dump();
  EXPECT_NE(mine.find("Usuario: olga"), std::string::npos) << mine;
  EXPECT_NE(mine.find("Grupo: OPER"), std::string::npos) << mine;
  EXPECT_EQ(dump["controls"].count("?USUARIOS"), 0u);
}

TEST(Console, AChangeMadeElsewhereIsToldBeforeSavingOverIt) {
  const Scratch folder;
  const HostRun run = run_host(write_script(folder, console_of("security.db") + R"(
on 3 choose 2 ?PAGINAS
on 3 type ?G:CODIGO VENT
adduser olga clave-de-olga OPER
answer no
on 3 press ?G:AGREGAR
on 3 dump
on 3 press ?G:AGREGAR
on 3 dump
)"));
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(count_of(run, {{"event", "message"}, {"thread", 3}, {"text~", "ha cambiado"}}), 1)
      << run.output;
  nlohmann::json first, second;
  for (const auto& r : run.records) {
    if (r["event"] != "dump" || r["thread"] != 3) continue;
    (first.is_null() ? first : second) = r;
  }
  // Answered No: the page was read again (OPER is there now), VENT not added, the
  // typed code kept.
  EXPECT_NE(first["status"].get<std::string>().find("no se ha guardado"), std::string::npos);
  const std::string groups = first["controls"]["?GRUPOS"]["rows"].dump();
  EXPECT_NE(groups.find("OPER"), std::string::npos);
  EXPECT_EQ(groups.find("VENT"), std::string::npos);
  EXPECT_EQ(first["controls"]["?G:CODIGO"]["text"], "VENT");
  // Read again, nothing more changed: it saves without asking.
  EXPECT_NE(second["controls"]["?GRUPOS"]["rows"].dump().find("VENT"), std::string::npos);
}

TEST(Console, TheAuditsCsvNeverRunsWhatWasTypedAtSignIn) {
  const Scratch folder;
  const std::string csv = folder.path() + "/auditoria.csv";
  const HostRun run = run_host(write_script(folder, R"S(
newstore security.db jefa clave-de-la-jefa
signin "=HYPERLINK(\"http://x\")" nada-de-nada
signin "@SUM(1+1)" nada-de-nada
signin jefa clave-de-la-jefa
open
open-node 1
accept 2
on 3 choose 6 ?PAGINAS
on 3 type ?A:ACCION sign-in-failed
on 3 press ?A:BUSCAR
on 3 type ?A:ARCHIVO )S" + csv + R"S(
on 3 press ?A:EXPORTAR
on 3 dump
)S"));
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const nlohmann::json dump = last_console_dump(run);
  EXPECT_NE(dump["status"].get<std::string>().find("2 entradas exportadas"), std::string::npos)
      << dump["status"];
  std::ifstream in(csv, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  EXPECT_EQ(file.rfind("Fecha,Actor,", 0), 0u) << file;
  EXPECT_NE(file.find(",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos) << file;
  EXPECT_NE(file.find(",'@SUM(1+1),"), std::string::npos) << file;
  EXPECT_EQ(file.find(",=HYPERLINK"), std::string::npos);
  EXPECT_EQ(file.find("nada-de-nada"), std::string::npos);
}

// The grid's cell of ?Button7 for OPER, of ?Button4 for ADM, and "defined" saved as
// one change; then olga (OPER) signs in elsewhere: her panel hides ?BUTTON7, and the
// definition window she opens with Alt+F12 shows ADM's choice.
TEST(Console, TheControlGridSavesEveryChangeAtOnceAndAnotherHostObeysIt) {
  const Scratch folder;
  const std::string store = folder.path() + "/security.db";
  const HostRun admin = run_host(write_script(folder, console_of(store) + R"(
adduser olga clave-de-olga OPER
allow everyone *
on 3 choose 5 ?PAGINAS
on 3 dump
on 3 edit ?CONTROLES 3 3 "Siempre oculto"
on 3 edit ?CONTROLES 4 2 "Siempre deshabilitado"
on 3 edit ?CONTROLES 5 2 "Deshabilitado al modificar"
on 3 edit ?CONTROLES 5 2 "Sin seguridad"
on 3 check ?C:DEFINIDA on
on 3 dump
on 3 press ?C:GUARDAR
on 3 dump
on 3 choose 6 ?PAGINAS
on 3 type ?A:ACCION control-security-set
on 3 press ?A:BUSCAR
on 3 dump
)"));
  ASSERT_EQ(admin.status, 0) << admin.output << admin.errors;
  const std::vector<nlohmann::json> dumps = console_dumps(admin);
  ASSERT_EQ(dumps.size(), 4u) << admin.output;
  // The panel's procedure first, its secured controls against every group.
  const nlohmann::json& grid = dumps[0]["controls"];
  EXPECT_EQ(grid["?C:PROCS"]["rows"][0], "Ordav:TreeApp");
  EXPECT_EQ(grid["?CONTROLES"]["columns"], nlohmann::json({"Control", "ADM", "OPER"}));
  EXPECT_EQ(grid["?CONTROLES"]["rows"][2],
            nlohmann::json({"?Button7", "Sin seguridad", "Sin seguridad"}));
  // Three changes wait (a cell set back is none), and closing would ask.
  EXPECT_TRUE(dumps[1]["unsaved"]);
  EXPECT_NE(dumps[1]["controls"]["?C:CAMBIOS"]["text"].get<std::string>().find("3 cambios"),
            std::string::npos)
      << dumps[1]["controls"]["?C:CAMBIOS"];
  EXPECT_FALSE(dumps[2]["unsaved"]);
  EXPECT_EQ(dumps[2]["controls"]["?CONTROLES"]["rows"][3],
            nlohmann::json({"?Button4", "Siempre deshabilitado", "Sin seguridad"}));
  EXPECT_EQ(dumps[2]["controls"]["?C:DEFINIDA"]["value"], 1);
  // One entry, by the administrator, with every cell.
  const nlohmann::json audit = dumps[3]["controls"]["?AUDITORIA"]["rows"];
  ASSERT_EQ(audit.size(), 1u) << audit;
  EXPECT_EQ(audit[0][1], "jefa");
  const std::string detail = audit[0][7];
  EXPECT_NE(detail.find("?Button7 for group OPER \"1 \""), std::string::npos) << detail;
  EXPECT_NE(detail.find("?Button4 for group ADM \"1D\""), std::string::npos) << detail;
  EXPECT_EQ(detail.find("?Button8"), std::string::npos) << detail;

  const HostRun olga = run_host(write_script(folder, "store " + store + R"(
signin olga clave-de-olga
open
dump
answer yes
key Alt+F12
dump
close
)"));
  ASSERT_EQ(olga.status, 0) << olga.output << olga.errors;
  EXPECT_EQ(
      count_of(
          olga,
          {{"event", "LEERSCC"}, {"control", "?Button7"}, {"group", "OPER"}, {"answer", "1 "}}),
      1)
      << olga.output;
  EXPECT_EQ(count_of(olga, {{"event", "dump"}, {"controls", {{"?BUTTON7", {{"hidden", true}}}}}}),
            1)
      << olga.output;
  nlohmann::json definition;
  for (const auto& r : olga.records) {
    if (r["event"] == "dump" && r.value("window", "") == "Kevo045") definition = r;
  }
  ASSERT_FALSE(definition.is_null()) << olga.output;
  EXPECT_EQ(definition["defined"], true);
  EXPECT_EQ(definition["group"], "ADM");
  EXPECT_EQ(definition["lines"][3]["control"], "?Button4");
  EXPECT_EQ(definition["lines"][3]["choice"], "Siempre deshabilitado");
}

// Edits of the grid are not lost unasked: a change made elsewhere is told and the page
// read again with them kept; another procedure, or closing, asks first.
TEST(Console, TheControlGridKeepsItsEditsUntilTheUserLetsThemGo) {
  const Scratch folder;
  const HostRun run = run_host(write_script(folder, console_of("security.db") + R"(
on 3 choose 5 ?PAGINAS
on 3 edit ?CONTROLES 1 2 "Siempre oculto"
adduser olga clave-de-olga OPER
answer no
on 3 press ?C:GUARDAR
on 3 dump
answer cancel
on 3 choose 2 ?C:PROCS
on 3 dump
answer yes
close 3
answer no
on 3 choose 2 ?C:PROCS
on 3 dump
)"));
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(count_of(run, {{"event", "message"}, {"thread", 3}, {"text~", "ha cambiado"}}), 1);
  EXPECT_EQ(
      count_of(run,
               {{"event", "message"}, {"thread", 3}, {"text~", "antes de pasar a Jorap:TreeApp"}}),
      2);
  EXPECT_EQ(count_of(run, {{"event", "message"}, {"thread", 3}, {"text~", "no se han guardado"}}),
            1);
  const std::vector<nlohmann::json> dumps = console_dumps(run);
  ASSERT_EQ(dumps.size(), 3u) << run.output;
  // Read again: the group made elsewhere is a column now, and the edit is still there.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& grid = dumps[static_cast<std::size_t>(i)]["controls"];
    EXPECT_EQ(grid["?CONTROLES"]["columns"], nlohmann::json({"Control", "ADM", "OPER"}));
    EXPECT_EQ(grid["?CONTROLES"]["rows"][0],
              nlohmann::json({"?Button1", "Siempre oculto", "Sin seguridad"}));
    EXPECT_EQ(grid["?C:PROCS"]["selected"], 1);
    EXPECT_TRUE(dumps[static_cast<std::size_t>(i)]["unsaved"]);
  }
  // Let go: the other procedure, which the store knows no controls of, and nothing saved.
  EXPECT_EQ(dumps[2]["controls"]["?C:PROCS"]["selected"], 2);
  EXPECT_EQ(dumps[2]["controls"]["?CONTROLES"]["rows"], nlohmann::json::array());
  EXPECT_FALSE(dumps[2]["unsaved"]);
}

TEST(Console, UnsavedEntriesAreAskedAboutAndAShowRequestKeepsThem) {
  const Scratch folder;
  const HostRun run = run_host(write_script(folder, console_of("security.db") + R"(
on 3 type ?U:NOMBRE olga
post 0x400 3
on 3 dump
answer yes
close 3
on 3 dump
answer no
close 3
dump
)"));
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(count_of(run, {{"event", "shown"}, {"procedure", "Jorap:TreeApp"}, {"thread", 3}}), 1);
  EXPECT_EQ(count_of(run, {{"event", "message"}, {"thread", 3}, {"text~", "no se han guardado"}}),
            2);
  int kept = 0;
  for (const auto& r : run.records) {
    if (r["event"] == "dump" && r["thread"] == 3)
      kept += r["controls"]["?U:NOMBRE"]["text"] == "olga" ? 1 : 0;
  }
  EXPECT_EQ(kept, 2);
  // Closed at last: its entry left the shared-variables queue.
  EXPECT_EQ(
      count_of(run,
               {{"event", "dump"}, {"thread", 2}, {"GLO", {{"QVARIA", nlohmann::json::array()}}}}),
      1)
      << run.output;
}

}  // namespace
}  // namespace host_test
