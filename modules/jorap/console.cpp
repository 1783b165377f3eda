/*
 * Runs the administration console of the security store in one window with a list of pages.
 * run_console lays out the controls of all the pages, binds ConsoleManager's members to them and
 * runs the event loop; Init decides from adm::access() whether the administrator's pages or just
 * the user's own are offered. Events lead to show_page, pressed or reload, and a page's load
 * function reads the store into the rows and strings its controls show. Changes to the store go
 * through change(), which compares the store with the version noted at the last reading, runs the
 * operation and reads the page again. Edits of the control grid and trial rules stay in memory
 * until the user saves or drops them.
 */
#include "modules/jorap/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classlib/window_manager.h"
#include "menu/catalogue.h"
#include "modules/jorap/console_text.h"
#include "modules/kevo55/administration.h"
#include "modules/kevo55/definition.h"
#include "modules/rundel/rundel.h"
#include "runtime/event.h"
#include "runtime/fixed_text.h"
#include "runtime/message.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "runtime/window.h"

namespace Jorap {
namespace {

namespace adm = Kevo55::admin;
using rt::ControlKind;

constexpr const char* kTitle = "Módulo de Administración";
constexpr const char* kCaption = "Administración";
// Entries asked for per page of the audit. A page that comes back shorter is taken for the last
// one, so the query's limit and the test under F::AOlder have to use this same number.
constexpr std::size_t kAuditPage = 50;

// Fields. The pages' controls are numbered in blocks, so a page is a range.
namespace F {
// Fields below 10 belong to no page and stay in view whichever page is shown. The tests against 10
// in describe(), Init and show_page rest on that, so a page's control must be numbered from 10 up.
constexpr int32_t Pages = 1;
constexpr int32_t Close = 2;  // the window's Close button keeps the number it always had
constexpr int32_t Status = 3;
constexpr int32_t Reload = 4;

// Usuarios
constexpr int32_t Users = 10, Enable = 11, Unlock = 12, HideTree = 13, Floating = 14;
constexpr int32_t UNameT = 15, UName = 16, UGroupT = 17, UGroup = 18, UPassT = 19, UPass = 20;
constexpr int32_t URepeatT = 21, URepeat = 22, URules = 23, UAdd = 24, USetPass = 25,
                  UMustChange = 26;
// Grupos
constexpr int32_t Groups = 30, GCodeT = 31, GCode = 32, GNameT = 33, GName = 34, GAdd = 35,
                  GRemove = 36;
// Aplicaciones
constexpr int32_t Apps = 40, ACodeT = 41, ACode = 42, AVersionT = 43, AVersion = 44, AAdd = 45,
                  ARemove = 46;
// Permisos por procedimiento
constexpr int32_t FSubjectT = 50, FSubject = 51, FAppT = 52, FApp = 53, FPatternT = 54,
                  FPattern = 55, Rules = 56, RRevoke = 57, RSubjectT = 58, RSubject = 59,
                  RAppT = 60, RApp = 61, RProcT = 62, RProc = 63, RDeny = 64, RAdd = 65,
                  RModify = 66, RRemove = 67, RView = 68, RPreview = 69, RSave = 70, RChanges = 71,
                  RTry = 72;
// Seguridad de controles
constexpr int32_t CAppT = 80, CApp = 81, CProcT = 82, CProc = 83, CShow = 84, Controls = 85,
                  CControlT = 86, CControl = 87, CAddControl = 88, CProcsT = 89, CProcs = 90,
                  CSave = 91, CDefined = 92, CPending = 93;
// Auditoría
constexpr int32_t AUserT = 100, AUser = 101, AActorT = 102, AActor = 103, AActionT = 104,
                  AAction = 105, AAppT = 106, AApp = 107, ASinceT = 108, ASince = 109,
                  ASearch = 110, Audit = 111, ANewer = 112, AOlder = 113, AChain = 114,
                  AFileT = 115, AFile = 116, AExport = 117, AVerify = 118;
// ¿Por qué?
constexpr int32_t WUserT = 130, WUser = 131, WAppT = 132, WApp = 133, WProcT = 134, WProc = 135,
                  WExplain = 136, WAnswer = 137, WGroupT = 138, WGroup = 139, WRuleT = 140,
                  WRule = 141, WTrialAdd = 142, WTrials = 143, WTrialRemove = 144;
// Mi usuario
constexpr int32_t Mine = 150;
// Ir a…
constexpr int32_t PAppT = 160, PApp = 161, PShow = 162, PRefused = 163, Aliases = 164, PProcT = 165,
                  PProc = 166, PWordsT = 167, PWords = 168, PAdd = 169, PRemove = 170,
                  PRequestsT = 171, Requests = 172, PGrant = 173;
}  // namespace F

enum class Page { Users, Groups, Apps, Rules, Controls, Audit, Why, Palette, Mine };

// The range is inclusive and may reach past the fields in use: Usuarios runs from 10 to 29
// although its highest field is 26. A control numbered outside its page's range would appear with
// another page, or with none.
struct PageInfo {
  Page page;
  const char* name;
  int32_t first, last;  // its fields
  int32_t focus;        // where the keyboard goes when it opens
};

// The order here is the order of the list of pages, and so the row numbers show_page takes. Ranges
// must not overlap, because show_page shows whatever lies between first and last; 150 to 159 is
// left out for the user's own page.
constexpr PageInfo kAdminPages[] = {
    {Page::Users, "Usuarios", 10, 29, F::Users},
    {Page::Groups, "Grupos", 30, 39, F::Groups},
    {Page::Apps, "Aplicaciones", 40, 49, F::Apps},
    {Page::Rules, "Permisos por procedimiento", 50, 79, F::FSubject},
    {Page::Controls, "Seguridad de controles", 80, 99, F::CApp},
    {Page::Audit, "Auditoría", 100, 129, F::AUser},
    {Page::Why, "¿Por qué?", 130, 149, F::WUser},
    {Page::Palette, "Ir a…", 160, 179, F::PApp},
};
// The one page offered to a user who is not an administrator.
constexpr PageInfo kMinePage = {Page::Mine, "Mi usuario", 150, 159, F::Mine};

// ---- the description ----

class Describer {
 public:
  rt::WindowDescription d;
  Describer() {
    d.description = "Jorap$TreeApp";
    d.name = "W1$WINDOW";
    d.at = {0, 0, 430, 262};
    d.title = kTitle;
    d.font = rt::Font{"Microsoft Sans Serif", 8, 400};
  }
  // The reference returned points into d.controls and holds until the next add, whose push_back
  // may move the vector. Callers therefore set the extra properties at once, as in add(...).format
  // = "...".
  rt::ControlDescription& add(int32_t field, std::string name, ControlKind kind, rt::Rect at,
                              std::string text = {}, std::string tip = {}) {
    rt::ControlDescription c;
    c.field = field;
    c.name = std::move(name);
    c.kind = kind;
    c.at = at;
    c.text = std::move(text);
    c.tip = std::move(tip);
    c.utf8 = true;
    // Every entry hands each change over as it is typed: what the window holds is what
    // the screen shows, for the feedback, the filters and the question at closing.
    c.live = kind == ControlKind::Entry || kind == ControlKind::Password;
    if (kind == ControlKind::Entry || kind == ControlKind::List || kind == ControlKind::Table)
      c.background = 0xFFFFFF;
    d.controls.push_back(std::move(c));
    return d.controls.back();
  }
  // Makes a caption and its entry from one rectangle, whose width is the entry's alone. With {X,
  // 148, 90, 12} and a label_width of 44 the caption starts at X and is 44 wide, and the entry
  // starts at X + 46 and is 90 wide. The caption sits 2 lower than the entry, and the entry's
  // height is 12 whatever the rectangle says.
  void labelled(int32_t label, int32_t field, const std::string& name, const std::string& caption,
                rt::Rect at, int32_t label_width, std::string tip, bool password = false) {
    add(label, name + ":T", ControlKind::Prompt, {at.x, at.y + 2, label_width, 10}, caption);
    add(field, name, password ? ControlKind::Password : ControlKind::Entry,
        {at.x + label_width + 2, at.y, at.width, 12}, {}, std::move(tip));
  }
  void table(int32_t field, const std::string& name, rt::Rect at,
             std::vector<rt::TableColumn> columns, std::string tip) {
    add(field, name, ControlKind::Table, at, {}, std::move(tip)).columns = std::move(columns);
  }
  void button(int32_t field, const std::string& name, const std::string& text, rt::Rect at,
              std::string msg) {
    add(field, name, ControlKind::Button, at, text).msg = std::move(msg);
  }
  rt::ControlDescription& check(int32_t field, const std::string& name, const std::string& text,
                                rt::Rect at) {
    return add(field, name, ControlKind::Check, at, text);
  }
};

// Lays the pages over one another, since one at a time is visible. The calls give places with X
// (92) as the left edge and 4 as the top; the loop at the end moves them below the list of pages,
// so the numbers written here are not the final ones for a page's controls.
rt::WindowDescription describe() {
  Describer w;
  constexpr int32_t X = 92, W = 334;
  constexpr int32_t kPageTop = 72;  // the pages' controls start below the list of pages
  // The window grows by as much as its controls are moved down: 262 + 72 = 334.
  w.d.at.height += kPageTop;
  w.add(F::Pages, "?PAGINAS", ControlKind::List, {4, 4, 422, 58}, {}, "Páginas de la consola")
      .format = "400L(2)|M";
  w.add(F::Status, "?ESTADO", ControlKind::Prompt, {4, 246, 300, 10}, {});
  w.button(F::Reload, "?ACTUALIZAR", "&Actualizar", {312, 244, 54, 14},
           "Vuelve a leer la página del almacén");
  w.button(F::Close, "?CLOSE", "&Cerrar", {370, 244, 56, 14}, "Cierra la consola");

  // Usuarios
  w.table(F::Users, "?USUARIOS", {X, 4, W, 120},
          {{"Usuario", 70, false},
           {"Grupo", 30, true},
           {"Estado", 60, false},
           {"Fallos", 24, false},
           {"Oculta árbol", 40, false},
           {"Flotante", 40, false}},
          "Usuarios del almacén; F2 en Grupo lo cambia");
  w.button(F::Enable, "?HABILITAR", "&Deshabilitar", {X, 128, 62, 14},
           "Deshabilita o habilita al usuario elegido");
  w.button(F::Unlock, "?DESBLOQUEAR", "Des&bloquear", {X + 66, 128, 62, 14},
           "Quita el bloqueo por intentos fallidos");
  w.check(F::HideTree, "?OCULTA", "&Oculta el árbol tras abrir", {X + 134, 130, 96, 10});
  w.check(F::Floating, "?FLOTA", "Panel &flotante", {X + 234, 130, 96, 10});
  w.labelled(F::UNameT, F::UName, "?U:NOMBRE", "Usuario:", {X, 148, 90, 12}, 44,
             "Nombre del usuario nuevo");
  w.labelled(F::UGroupT, F::UGroup, "?U:GRUPO", "Grupo:", {X + 170, 148, 40, 12}, 30,
             "Grupo del usuario nuevo (uno del almacén; vacío: ninguno)");
  w.labelled(F::UPassT, F::UPass, "?U:CLAVE", "Contraseña:", {X, 164, 90, 12}, 44,
             "Contraseña (no se muestra)", true);
  w.labelled(F::URepeatT, F::URepeat, "?U:REPITE", "Repítala:", {X + 170, 164, 90, 12}, 30,
             "La misma contraseña otra vez", true);
  w.add(F::URules, "?U:REGLAS", ControlKind::Prompt, {X, 180, W, 10}, {});
  w.button(F::UAdd, "?AGREGAR", "A&gregar usuario", {X, 194, 80, 14},
           "Agrega el usuario con la contraseña escrita");
  w.button(F::USetPass, "?PONERCLAVE", "&Poner contraseña", {X + 84, 194, 90, 14},
           "Pone la contraseña escrita al usuario elegido; la cambiará al entrar");
  w.check(F::UMustChange, "?U:CAMBIARA", "Pedir contraseña &nueva al entrar",
          {X + 180, 196, 150, 10})
      .tip = "El usuario nuevo elige la suya en su primer inicio de sesión";

  // Grupos
  w.table(F::Groups, "?GRUPOS", {X, 4, W, 160},
          {{"Código", 40, false}, {"Nombre", 200, true}, {"Usuarios", 40, false}},
          "Grupos del almacén; F2 en Nombre lo cambia");
  w.labelled(F::GCodeT, F::GCode, "?G:CODIGO", "Código:", {X, 170, 40, 12}, 34,
             "Código del grupo nuevo (hasta 4 caracteres)");
  w.labelled(F::GNameT, F::GName, "?G:NOMBRE", "Nombre:", {X + 100, 170, 150, 12}, 34,
             "Nombre del grupo nuevo");
  w.button(F::GAdd, "?G:AGREGAR", "A&gregar grupo", {X, 188, 80, 14}, "Agrega el grupo");
  w.button(F::GRemove, "?G:QUITAR", "&Quitar grupo", {X + 84, 188, 80, 14},
           "Quita el grupo elegido (sin usuarios)");

  // Aplicaciones
  w.table(F::Apps, "?APLICACIONES", {X, 4, W, 160},
          {{"Código", 60, false}, {"Texto de versión", 240, true}},
          "Aplicaciones del almacén; F2 en el texto de versión lo cambia");
  w.labelled(F::ACodeT, F::ACode, "?AP:CODIGO", "Código:", {X, 170, 60, 12}, 34,
             "Código de la aplicación nueva (hasta 12 caracteres)");
  w.labelled(F::AVersionT, F::AVersion, "?AP:VERSION", "Versión:", {X + 110, 170, 150, 12}, 34,
             "Texto de versión de la aplicación nueva");
  w.button(F::AAdd, "?AP:AGREGAR", "A&gregar aplicación", {X, 188, 86, 14}, "Agrega la aplicación");
  w.button(F::ARemove, "?AP:QUITAR", "&Quitar aplicación", {X + 90, 188, 86, 14},
           "Quita la aplicación elegida con sus reglas");

  // Permisos por procedimiento
  auto& fs = w.add(F::FSubject, "?F:SUJETO", ControlKind::Entry, {X + 36, 4, 70, 12}, {},
                   "Filtro: user:NOMBRE, group:CODIGO o everyone");
  // Set before the next add, which could move the control that fs refers to.
  fs.live = true;
  w.add(F::FSubjectT, "?F:SUJETO:T", ControlKind::Prompt, {X, 6, 34, 10}, "Sujeto:");
  w.add(F::FAppT, "?F:APLIC:T", ControlKind::Prompt, {X + 110, 6, 30, 10}, "Aplicación:");
  w.add(F::FApp, "?F:APLIC", ControlKind::Entry, {X + 142, 4, 50, 12}, {}, "Filtro: aplicación")
      .live = true;
  w.add(F::FPatternT, "?F:PATRON:T", ControlKind::Prompt, {X + 196, 6, 40, 10}, "Procedimiento:");
  w.add(F::FPattern, "?F:PATRON", ControlKind::Entry, {X + 238, 4, 96, 12}, {},
        "Filtro: parte del procedimiento")
      .live = true;
  w.table(F::Rules, "?REGLAS", {X, 20, W, 96},
          {{"Sujeto", 60, false},
           {"Aplicación", 40, false},
           {"Procedimiento", 80, false},
           {"Efecto", 30, false},
           {"Altas", 22, false},
           {"Modif.", 22, false},
           {"Bajas", 22, false},
           {"Solo ver", 26, false}},
          "Reglas por procedimiento");
  w.button(F::RRevoke, "?R:REVOCAR", "Re&vocar", {X, 120, 54, 14}, "Quita la regla elegida");
  w.labelled(F::RSubjectT, F::RSubject, "?R:SUJETO", "Sujeto:", {X, 140, 70, 12}, 30,
             "Sujeto de la regla nueva: user:NOMBRE, group:CODIGO o everyone");
  w.labelled(F::RAppT, F::RApp, "?R:APLIC", "Aplic.:", {X + 106, 140, 50, 12}, 26,
             "Aplicación de la regla nueva (* para todas)");
  w.labelled(F::RProcT, F::RProc, "?R:PROC", "Proc.:", {X + 186, 140, 120, 12}, 24,
             "Procedimiento o patrón (PELUN:*, *)");
  w.check(F::RDeny, "?R:DENEGAR", "&Denegar", {X, 158, 50, 10});
  w.check(F::RAdd, "?R:ALTAS", "&Altas", {X + 54, 158, 40, 10});
  w.check(F::RModify, "?R:MODIF", "&Modificar", {X + 98, 158, 50, 10});
  w.check(F::RRemove, "?R:BAJAS", "&Bajas", {X + 152, 158, 40, 10});
  w.check(F::RView, "?R:SOLOVER", "Solo &ver", {X + 196, 158, 50, 10});
  w.button(F::RTry, "?R:PROBAR", "Proba&r", {X + 164, 172, 54, 14},
           "Lleva la regla nueva, sin guardarla, a ¿Por qué? para ver paneles con ella");
  w.button(F::RPreview, "?R:PREVER", "&Prever", {X + 222, 172, 54, 14},
           "Muestra a qué usuarios cambiaría el panel");
  w.button(F::RSave, "?R:GUARDAR", "G&uardar regla", {X + 280, 172, 54, 14},
           "Guarda la regla nueva");
  w.add(F::RChanges, "?R:CAMBIOS", ControlKind::List, {X, 190, W, 50}, {},
        "Qué cambiaría la regla nueva en cada panel")
      .format = "320L(2)|M";

  // Seguridad de controles: the definition window's choices for every control of a
  // procedure against every group, as one grid; the groups are its columns.
  w.add(F::CAppT, "?C:APLIC:T", ControlKind::Prompt, {X, 6, 40, 10}, "Aplicación:");
  w.add(F::CApp, "?C:APLIC", ControlKind::DropList, {X + 42, 4, 80, 12}, {},
        "Aplicación cuya seguridad de controles se define")
      .format = "76L(2)@s12@";
  w.add(F::CProcsT, "?C:PROCS:T", ControlKind::Prompt, {X + 128, 6, 50, 10}, "Procedimiento:");
  w.add(F::CProcs, "?C:PROCS", ControlKind::DropList, {X + 180, 4, 154, 12}, {},
        "Procedimientos que el almacén y el menú conocen")
      .format = "150L(2)@s25@";
  w.labelled(F::CProcT, F::CProc, "?C:PROC", "Otro procedimiento:", {X, 20, 150, 12}, 70,
             "Un procedimiento que la lista no tiene (Pelun:BrwANS)");
  w.button(F::CShow, "?C:VER", "&Ver", {X + 280, 19, 54, 14},
           "Lee la seguridad del procedimiento escrito");
  // Just the first column is known at this point. The groups are its other columns, and show_grid
  // supplies them through named_columns once the store has been read.
  w.table(F::Controls, "?CONTROLES", {X, 36, W, 130}, {{"Control", 80, false}},
          "Seguridad de cada control para cada grupo; F2 en una celda elige");
  w.check(F::CDefined, "?C:DEFINIDA", "Seguridad de controles &definida para el procedimiento",
          {X, 170, 220, 10})
      .tip = "Sin marcar, ningún control del procedimiento lleva seguridad";
  w.labelled(F::CControlT, F::CControl, "?C:CONTROL", "Control nuevo:", {X, 184, 100, 12}, 52,
             "Un control que la tabla no tiene (?Button7)");
  w.button(F::CAddControl, "?C:AGREGAR", "Añadir co&ntrol", {X + 158, 183, 66, 14},
           "Añade a la tabla el control escrito, sin seguridad todavía");
  w.button(F::CSave, "?C:GUARDAR", "G&uardar", {X + 280, 183, 54, 14},
           "Guarda a la vez todos los cambios de la tabla");
  w.add(F::CPending, "?C:CAMBIOS", ControlKind::Prompt, {X, 202, W, 10}, {});

  // Auditoría
  w.labelled(F::AUserT, F::AUser, "?A:USUARIO", "Usuario:", {X, 4, 60, 12}, 30, "Filtro: usuario");
  w.labelled(F::AActorT, F::AActor, "?A:ACTOR", "Actor:", {X + 96, 4, 60, 12}, 26,
             "Filtro: quién hizo el cambio");
  w.labelled(F::AActionT, F::AAction, "?A:ACCION", "Acción:", {X + 188, 4, 70, 12}, 28,
             "Filtro: acción");
  w.labelled(F::AAppT, F::AApp, "?A:APLIC", "Aplic.:", {X, 20, 60, 12}, 30, "Filtro: aplicación");
  w.labelled(F::ASinceT, F::ASince, "?A:DESDE", "Desde:", {X + 96, 20, 70, 12}, 26,
             "Filtro: desde la fecha (2026-12-24) o la hora UTC");
  w.button(F::ASearch, "?A:BUSCAR", "&Buscar", {X + 280, 19, 54, 14}, "Aplica los filtros");
  w.table(F::Audit, "?AUDITORIA", {X, 36, W, 150},
          {{"Fecha", 70, false},
           {"Actor", 40, false},
           {"Origen", 50, false},
           {"Acción", 50, false},
           {"Usuario", 40, false},
           {"Aplicación", 40, false},
           {"Procedimiento", 60, false},
           {"Detalle", 100, false}},
          "La auditoría, de lo más reciente a lo más antiguo");
  w.button(F::ANewer, "?A:RECIENTES", "< Más &recientes", {X, 190, 70, 14}, "La página anterior");
  w.button(F::AOlder, "?A:ANTIGUAS", "Más anti&guas >", {X + 74, 190, 70, 14},
           "La página siguiente");
  w.button(F::AVerify, "?A:VERIFICAR", "&Verificar cadena", {X + 150, 190, 70, 14},
           "Recorre toda la auditoría por su cadena de huellas");
  w.add(F::AChain, "?A:CADENA", ControlKind::Prompt, {X, 228, W, 10}, {});
  w.labelled(F::AFileT, F::AFile, "?A:ARCHIVO", "Archivo:", {X, 210, 200, 12}, 34,
             "Archivo CSV al que se exporta lo filtrado");
  w.button(F::AExport, "?A:EXPORTAR", "&Exportar CSV", {X + 280, 209, 54, 14},
           "Exporta a CSV lo que dejan los filtros");

  // ¿Por qué?
  w.labelled(F::WUserT, F::WUser, "?P:USUARIO", "Usuario:", {X, 4, 70, 12}, 30,
             "Usuario cuya decisión se explica");
  w.labelled(F::WAppT, F::WApp, "?P:APLIC", "Aplic.:", {X + 106, 4, 50, 12}, 26, "Aplicación");
  w.labelled(F::WProcT, F::WProc, "?P:PROC", "Proc.:", {X + 186, 4, 90, 12}, 24,
             "Procedimiento (vacío: el panel entero)");
  w.labelled(F::WGroupT, F::WGroup, "?P:GRUPO", "Grupo:", {X, 21, 40, 12}, 30,
             "Ver como alguien de este grupo (con Usuario vacío)");
  w.button(F::WExplain, "?P:EXPLICAR", "E&xplicar", {X + 280, 20, 54, 14},
           "Explica qué decide el almacén y por qué");
  w.labelled(F::WRuleT, F::WRule, "?P:REGLA", "Regla de prueba:", {X, 38, 200, 12}, 60,
             "Una regla sin guardar: group:OPER deny Hiln:* in CORVENA");
  w.button(F::WTrialAdd, "?P:PROBAR", "&Añadir", {X + 280, 37, 54, 14},
           "Añade la regla de prueba: se pesa como si estuviera guardada");
  w.add(F::WTrials, "?P:PRUEBAS", ControlKind::List, {X, 54, 272, 30}, {},
        "Reglas de prueba, sin guardar")
      .format = "260L(2)|M";
  w.button(F::WTrialRemove, "?P:QUITAR", "&Quitar", {X + 280, 54, 54, 14},
           "Quita la regla de prueba elegida");
  w.add(F::WAnswer, "?P:RESPUESTA", ControlKind::List, {X, 88, W, 150}, {},
        "La decisión, fila a fila")
      .format = "320L(2)|M";

  // Ir a…
  w.labelled(F::PAppT, F::PApp, "?I:APLIC", "Aplicación:", {X, 4, 60, 12}, 40,
             "Aplicación cuyas opciones se ven");
  w.button(F::PShow, "?I:VER", "&Ver", {X + 106, 3, 40, 14}, "Lee las palabras y las solicitudes");
  w.check(F::PRefused, "?I:DENEGADAS", "&Mostrar las opciones denegadas y por qué",
          {X + 152, 5, 182, 10})
      .tip = "Ir a… enseña a los usuarios lo que no pueden abrir, con la razón, y les deja pedirlo";
  w.table(F::Aliases, "?I:PALABRAS", {X, 20, W, 70},
          {{"Aplicación", 50, false}, {"Procedimiento", 90, false}, {"Palabras", 180, true}},
          "Palabras con las que Ir a… encuentra cada opción; F2 en Palabras las cambia");
  w.labelled(F::PProcT, F::PProc, "?I:PROC", "Procedimiento:", {X, 94, 90, 12}, 50,
             "Procedimiento de la opción (Pelun:BrwANS)");
  w.labelled(F::PWordsT, F::PWords, "?I:TEXTO", "Palabras:", {X + 146, 94, 150, 12}, 36,
             "Palabras que la encuentran (nómina salarios)");
  w.button(F::PAdd, "?I:AGREGAR", "A&gregar palabras", {X, 110, 80, 14},
           "Da las palabras a la opción");
  w.button(F::PRemove, "?I:QUITAR", "&Quitar palabras", {X + 84, 110, 80, 14},
           "Quita las palabras de la opción elegida");
  w.add(F::PRequestsT, "?I:SOLICITUDES:T", ControlKind::Prompt, {X, 130, 200, 10},
        "Solicitudes de acceso, de la más reciente:");
  w.table(F::Requests, "?I:SOLICITUDES", {X, 142, W, 78},
          {{"Fecha", 70, false},
           {"Usuario", 40, false},
           {"Aplicación", 40, false},
           {"Procedimiento", 70, false},
           {"La negaba", 100, false}},
          "Lo que los usuarios han pedido desde Ir a…");
  w.button(F::PGrant, "?I:PERMITIR", "&Permitir…", {X, 224, 60, 14},
           "Prepara en Permisos una regla que permite lo pedido, para preverla y guardarla");

  // Mi usuario
  w.add(F::Mine, "?MI:USUARIO", ControlKind::List, {X, 4, W, 200}, {}, "Su usuario").format =
      "320L(2)|M";
  // The list of pages heads the window; each page's controls come below it, those of
  // the pages not shown hidden, leaving no gap. The fitted drawing makes a row of the
  // controls whose heights overlap, so nothing of a page may sit beside the list.
  for (auto& c : w.d.controls) {
    // Everything except the list of pages itself goes down, the status line and the two bottom
    // buttons included. The list ends at 4 + 58 = 62, and a page's top control goes from 4 to 76,
    // clear of it.
    if (c.field >= 10 || c.field == F::Status || c.field == F::Reload || c.field == F::Close)
      c.at.y += kPageTop;
    // X - 4 is 88, so a page's left edge goes from 92 to 4. The status line and the bottom buttons
    // were written with their final x and must not be shifted.
    if (c.field >= 10) c.at.x -= X - 4;
  }
  return std::move(w.d);
}

// ---- rows ----

// Rows a list or table shows, kept by the console; an edited cell goes to `edited`.
class Rows final : public rt::ListSource {
 public:
  // Filled by the load functions and read through count() and row(). Positions and columns count
  // from 1 on the window's side, so position 1 is rows[0] and column 1 is cells[0].
  std::vector<rt::ListRow> rows;
  // Answers whether the new text was taken. A table that leaves it empty cannot be edited, because
  // set_cell then returns false.
  std::function<bool(int32_t row, int32_t column, const std::string& text)> edited;
  std::vector<rt::TableColumn> named_columns;  // a table's, when only read tells them

  std::vector<rt::TableColumn> columns() const override { return named_columns; }

  int32_t count() const override { return static_cast<int32_t>(rows.size()); }
  // Expects a position from 1 to count(), since it indexes the vector directly.
  rt::ListRow row(int32_t position) const override {
    return rows[static_cast<std::size_t>(position - 1)];
  }
  void set_level(int32_t, int32_t) override {}
  // Asks the callback before touching the row: when it refuses, the typed text is not written here
  // and the false is handed on to the window.
  bool set_cell(int32_t position, int32_t column, const std::string& text) override {
    if (!edited || !edited(position, column, text)) return false;
    auto& cells = rows[static_cast<std::size_t>(position - 1)].cells;
    if (column >= 1 && static_cast<std::size_t>(column) <= cells.size())
      cells[static_cast<std::size_t>(column - 1)] = text;
    return true;
  }
  void clear() { rows.clear(); }
  // A row of a list or a drop-down list: its text, also its first cell.
  void line(std::string text) {
    rt::ListRow r;
    r.cells = {text};
    r.text = std::move(text);
    rows.push_back(std::move(r));
  }
  void cells(std::vector<std::string> cells) {
    rt::ListRow r;
    r.cells = std::move(cells);
    rows.push_back(std::move(r));
  }
};

const char* yes_no(bool b) { return b ? "sí" : "no"; }

// A lock outranks a disabled account, so a user who is both reads "bloqueado". The provisional
// password is added to whichever state was found, as in "habilitado, contraseña provisional".
std::string state_of(const adm::UserLine& u) {
  std::string state = u.locked ? "bloqueado" : u.disabled ? "deshabilitado" : "habilitado";
  if (u.must_change_password) state += ", contraseña provisional";
  return state;
}

// Names of controls, groups and procedures as the store compares them.
std::string name_key(std::string_view name) { return rt::upper(rt::clip(name)); }

// The procedures the grid offers before the store says more: the panel's own, whose
// secured controls the catalogue knows, then every procedure the menu starts.
std::vector<std::string> catalogue_procedures() {
  std::vector<std::string> out{std::string(menu::kPanelProcedure)};
  for (const menu::Branch* b : menu::kBranches) {
    for (const menu::Row& r : b->rows) {
      if (r.launch == menu::Launch::Nothing || r.launch == menu::Launch::BringFrameForward)
        continue;
      // Two rows may start the same procedure. The repeats are left in here, and load_controls
      // drops them when it fills its list.
      out.emplace_back(r.key);
    }
  }
  return out;
}

// The keys the panel asks about when it opens, in the order it asks them: its own
// procedure, then each branch's gate and asked rows.
std::vector<std::string> panel_keys() {
  std::vector<std::string> keys{std::string(menu::kPanelProcedure)};
  // Keeps a key at its first place and drops later repeats. Both sides go through StoredKey,
  // because the panel's own key was put in as it is written, not in its stored form. The order
  // matters beyond this function: preview_rule reads the store's answers by position, so answer i
  // belongs to keys[i].
  auto keep = [&keys](std::string_view key) {
    const std::string k = menu::StoredKey(key);
    for (const auto& have : keys) {
      if (menu::StoredKey(have) == k) return;
    }
    keys.push_back(k);
  };
  for (const menu::Branch* b : menu::kBranches) {
    if (!b->gate.empty()) keep(b->gate);
    for (const menu::Row& r : b->rows) {
      if (r.asked) keep(r.key);
    }
  }
  return keys;
}

// The rows a panel shows, by their place in the catalogue, given whether each key is
// allowed; none when the panel itself is refused.
std::vector<std::string> panel_rows(const std::function<bool(std::string_view key)>& allowed) {
  // Walks the catalogue with whatever answers the caller supplies, so the rule preview and the
  // explanation work out a panel in the same way. A refusal of the panel's own procedure ends it
  // before a single row is looked at. Rows are returned by their text, so two rows with the same
  // text stay two entries.
  std::vector<std::string> shown;
  if (!allowed(menu::kPanelProcedure)) return shown;
  menu::Walk([&](const menu::Branch& b) { return allowed(b.gate); },
             [&](const menu::Branch&, const menu::Row& r) {
               if (!r.asked || allowed(r.key)) shown.emplace_back(r.text);
             });
  return shown;
}

// Keeps what the controls show in members that bind() ties to the window, so a handler changes a
// member and the next display() draws it. The window refers to those members by address: the
// object must stay where it is while the event loop runs, and the hooks, held by reference, must
// outlive it too.
class ConsoleManager final : public cl::WindowManager {
 public:
  ConsoleManager(rt::Window& window, const ConsoleHooks& hooks)
      : window_to_open_(window), hooks_(hooks) {}

  void bind(rt::Window& w) {
    for (auto [field, source] : {std::pair{F::Pages, &pages_},
                                 {F::Users, &users_},
                                 {F::Groups, &groups_},
                                 {F::Apps, &apps_},
                                 {F::Rules, &rules_},
                                 {F::RChanges, &changes_},
                                 {F::Controls, &controls_},
                                 {F::CApp, &c_apps_},
                                 {F::CProcs, &c_procs_},
                                 {F::Audit, &audit_},
                                 {F::WAnswer, &answer_},
                                 {F::WTrials, &trials_},
                                 {F::Aliases, &aliases_},
                                 {F::Requests, &requests_},
                                 {F::Mine, &mine_}}) {
      // The source is a member of this object, so the shared pointer gets a deleter that does
      // nothing. The ordinary one would try to free memory that was not allocated by itself.
      w.bind_list(field, std::shared_ptr<rt::ListSource>(source, [](rt::ListSource*) {}));
    }
    // More than entries are bound here. The status line, the hints and the caption of the Enable
    // button are in the list as well, which is why say() and show_user_choice have nothing to do
    // but assign a string.
    for (auto [field, text] : {std::pair{F::UName, &u_name_},
                               {F::UGroup, &u_group_},
                               {F::UPass, &u_pass_},
                               {F::URepeat, &u_repeat_},
                               {F::GCode, &g_code_},
                               {F::GName, &g_name_},
                               {F::ACode, &a_code_},
                               {F::AVersion, &a_version_},
                               {F::FSubject, &f_subject_},
                               {F::FApp, &f_app_},
                               {F::FPattern, &f_pattern_},
                               {F::RSubject, &r_subject_},
                               {F::RApp, &r_app_},
                               {F::RProc, &r_proc_},
                               {F::CProc, &c_proc_},
                               {F::CControl, &c_control_},
                               {F::CPending, &c_pending_},
                               {F::AUser, &a_user_},
                               {F::AActor, &a_actor_},
                               {F::AAction, &a_action_},
                               {F::AApp, &a_app_},
                               {F::ASince, &a_since_},
                               {F::AFile, &a_file_},
                               {F::WUser, &w_user_},
                               {F::WApp, &w_app_},
                               {F::WProc, &w_proc_},
                               {F::WGroup, &w_group_},
                               {F::WRule, &w_rule_},
                               {F::PApp, &p_app_},
                               {F::PProc, &p_proc_},
                               {F::PWords, &p_words_},
                               {F::Status, &status_},
                               {F::URules, &u_rules_},
                               {F::AChain, &a_chain_},
                               {F::Enable, &enable_caption_}}) {
      w.bind_string(field, *text, 1024);
    }
    for (auto [field, flag] : {std::pair{F::HideTree, &hide_tree_},
                               {F::Floating, &floating_},
                               {F::RDeny, &r_deny_},
                               {F::RAdd, &r_add_},
                               {F::RModify, &r_modify_},
                               {F::RRemove, &r_remove_},
                               {F::RView, &r_view_},
                               {F::CDefined, &c_defined_},
                               {F::UMustChange, &u_must_change_},
                               {F::PRefused, &p_refused_}}) {
      w.bind_flag(field, *flag);
    }
    // A cell of the grid goes to the pending edits, while the four tables after it save at once
    // through change(). The column each callback accepts has to match the editable one in
    // describe(): 2 for a user's group, a group's name and a version text, 3 for the words of an
    // option. The && keeps an edit of another column from reaching the store.
    controls_.edited = [this](int32_t row, int32_t column, const std::string& text) {
      return grid_cell_edited(row, column, text);
    };
    users_.edited = [this](int32_t row, int32_t column, const std::string& text) {
      return column == 2 && change([&] { return adm::set_group(user_at(row), text); },
                                   "Grupo de " + user_at(row) + " cambiado");
    };
    groups_.edited = [this](int32_t row, int32_t column, const std::string& text) {
      return column == 2 && change([&] { return adm::rename_group(cell(groups_, row, 1), text); },
                                   "Grupo " + cell(groups_, row, 1) + " renombrado");
    };
    aliases_.edited = [this](int32_t row, int32_t column, const std::string& text) {
      const std::string app = cell(aliases_, row, 1), proc = cell(aliases_, row, 2);
      return column == 3 && change(
                                [&] {
                                  return adm::set_alias({app, proc, text});
                                },
                                "Palabras de " + proc + " cambiadas");
    };
    apps_.edited = [this](int32_t row, int32_t column, const std::string& text) {
      return column == 2 && change([&] { return adm::set_version_text(cell(apps_, row, 1), text); },
                                   "Texto de versión de " + cell(apps_, row, 1) + " cambiado");
    };
  }

  uint8_t Init() override {
    const uint8_t level = WindowManager::Init();
    if (level != cl::Level::Benign) return level;
    ERRORS = hooks_.errors;
    FIRSTFIELD = F::Pages;
    // Asked once. The set of pages decided from it stays the same until the console closes.
    access_ = adm::access();
    if (access_.administrator) {
      for (const PageInfo& p : kAdminPages) {
        // pages_ and shown_pages_ are filled together, so row n of the list is shown_pages_[n -
        // 1]. show_page and go_to turn rows into pages by that rule.
        pages_.line(p.name);
        shown_pages_.push_back(p);
      }
      a_chain_ = "Cadena de auditoría: sin verificar todavía.";
    } else {
      pages_.line(kMinePage.name);
      shown_pages_.push_back(kMinePage);
    }
    // The window opens with its first page alone, so it is first drawn at that size.
    for (const auto& c : window_to_open_.description().controls) {
      const PageInfo& first = shown_pages_.front();
      if (c.field >= 10 && (c.field < first.first || c.field > first.last))
        window_to_open_.set_prop(c.field, rt::prop::Hide, 1);
    }
    // Has to come before show_page, which works through the base class's window_ and not through
    // window_to_open_.
    Open(window_to_open_, nullptr);
    window_to_open_.set_inspector([this](rt::trace::Record& r) { describe(r); });
    show_page(1);
    window_to_open_.select(F::Pages, 1);
    window_to_open_.display();
    return cl::Level::Benign;
  }

  // Sorts accepted controls three ways. Close ends the run if may_close agrees, the list of pages
  // shows the page and moves the keyboard to the control named in its PageInfo, and the rest goes
  // to pressed. The window is drawn again after the last two, so handlers need not do it
  // themselves.
  uint8_t TakeAccepted() override {
    const uint8_t level = WindowManager::TakeAccepted();
    if (window_ == nullptr) return level;
    const int32_t field = window_->field();
    if (field == F::Close) {
      if (may_close()) SetResponse(cl::Response::Completed);
      return level;
    }
    if (field == F::Pages) {
      show_page(window_->choice(F::Pages));
      window_->select(current_.focus);
      window_->display();
      return level;
    }
    pressed(field);
    window_->display();
    return level;
  }

  // Moving along the list of pages shows each page passed but leaves the keyboard in the list;
  // accepting a row, in TakeAccepted, is what moves it into the page. If the selection moved it
  // too, the arrow keys would leave the list at their first step.
  uint8_t TakeNewSelection() override {
    const uint8_t level = WindowManager::TakeNewSelection();
    if (window_ == nullptr) return level;
    if (window_->field() == F::Pages) {
      show_page(window_->choice(F::Pages));
    } else if (window_->field() == F::Users) {
      show_user_choice();
    }
    window_->display();
    return level;
  }

  // The window's own close asks the same question as the Close button. Returning without the base
  // class's call keeps the console open.
  uint8_t TakeCloseEvent() override {
    if (!may_close()) return cl::Level::Benign;
    return WindowManager::TakeCloseEvent();
  }

  uint8_t TakeFieldEvent() override {
    const uint8_t level = WindowManager::TakeFieldEvent();
    if (window_ == nullptr) return level;
    const int32_t event = window_->event_number();
    const int32_t field = window_->field();
    // The password hint and the rule filters follow the typing. For the other entries there is
    // nothing to work out, because the new text is already in the bound string.
    if (event == rt::ev::TextChanged) {
      if (field == F::UPass || field == F::URepeat) {
        password_feedback();
      } else if (field == F::FSubject || field == F::FApp || field == F::FPattern) {
        load_rules();
      }
      window_->display();
    } else if (event == rt::ev::CellEdited) {
      // The grid's cells wait for Guardar; every other table saved its cell already.
      if (field == F::Controls) {
        show_pending();
      } else {
        reload();
      }
      window_->display();
    }
    return level;
  }

  uint8_t TakeWindowEvent() override {
    if (window_ != nullptr && window_->event_number() == rt::ev::ShowRequest) {
      // Brought forward as it is: whatever is being typed stays.
      window_->set_prop(0, rt::prop::Hide, 0);
      window_->display();
      if (rt::trace::enabled()) {
        rt::trace::Record record;
        record["event"] = "shown";
        record["procedure"] = menu::procedure::JorapTreeApp;
        record["thread"] = rt::this_thread();
        rt::trace::emit(record);
      }
    }
    return WindowManager::TakeWindowEvent();
  }

  ~ConsoleManager() override {
    for (std::string* secret : {&u_pass_, &u_repeat_}) forget(*secret);
  }

 private:
  // Overwrites the characters before clearing, since clear() by itself just sets the length to
  // zero and leaves them in the buffer. It runs on both password strings after a successful change
  // and again when the console is destroyed.
  static void forget(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
  }

  // ---- pages ----

  void show_page(int32_t row) {
    // A row outside the list leaves the page as it is.
    if (row < 1 || row > static_cast<int32_t>(shown_pages_.size())) return;
    rt::Window& w = *window_;
    current_ = shown_pages_[static_cast<std::size_t>(row - 1)];
    // What the line said was about the page left; the one shown speaks for itself.
    if (current_.page != shown_page_) say("");
    shown_page_ = current_.page;
    w.set_prop(F::Pages, rt::prop::Selected, row);
    for (const auto& c : w.description().controls) {
      if (c.field < 10) continue;
      const bool on = c.field >= current_.first && c.field <= current_.last;
      w.set_prop(c.field, rt::prop::Hide, on ? 0 : 1);
    }
    reload();
  }

  void reload() {
    // Noted before the page is read, not after. A change made by someone else during the reading
    // then still counts as newer than seen_, and change() asks about it instead of missing it.
    seen_ = adm::version();
    switch (current_.page) {
      case Page::Users:
        load_users();
        break;
      case Page::Groups:
        load_groups();
        break;
      case Page::Apps:
        load_apps();
        break;
      case Page::Rules:
        load_rules();
        break;
      case Page::Controls:
        load_controls();
        break;
      case Page::Audit:
        load_audit();
        // The first visit to the page checks the chain by itself. Later readings, such as a step
        // to older entries, skip the check and leave it to the Verificar button.
        if (!chain_checked_) verify_chain();
        break;
      case Page::Why:
        // The last explanation is left on the screen as it was; a new one takes pressing Explicar.
        show_trials();
        break;
      case Page::Palette:
        load_palette();
        break;
      case Page::Mine:
        load_mine();
        break;
    }
  }

  void say(const std::string& text) { status_ = text; }

  // Runs a change of the store after making sure nobody changed it since the page
  // was read; then reads the page again. True when the store took it.
  bool change(const std::function<base::Result<void>()>& operation, const std::string& done) {
    // A change made from this console does not set off the question at the next one, because the
    // reload() after it brings seen_ up to date. Answering No has the same effect: the page is
    // read again, so a second try is not stopped by the same foreign change. Answering Yes goes on
    // with the operation as it was given.
    if (adm::changed_since(seen_)) {
      const int32_t answer = rt::message(
          "El almacén de seguridad ha cambiado desde que se leyó esta página (otro "
          "administrador, otra consola u ordav-admin).|¿Guardar este cambio de todos modos? "
          "Con No se vuelve a leer la página y lo escrito se conserva.",
          kCaption, rt::icon::Question, rt::button::Yes + rt::button::No, rt::button::No);
      if (answer != rt::button::Yes) {
        reload();
        say("La página se ha vuelto a leer; no se ha guardado nada.");
        return false;
      }
    }
    if (const auto done_now = operation(); !done_now) {
      say(done_now.fault().text());
      reload();
      return false;
    }
    // Said before the reading, so that a fault met while reading the page again is what remains on
    // the status line.
    say(done);
    reload();
    return true;
  }

  // Row and column count from 1. Anything out of range gives an empty string, which the callers
  // take to mean that nothing is chosen.
  static std::string cell(const Rows& rows, int32_t row, int32_t column) {
    if (row < 1 || row > rows.count()) return {};
    const auto& cells = rows.rows[static_cast<std::size_t>(row - 1)].cells;
    return column >= 1 && static_cast<std::size_t>(column) <= cells.size()
               ? cells[static_cast<std::size_t>(column - 1)]
               : std::string();
  }
  std::string user_at(int32_t row) const { return cell(users_, row, 1); }
  std::string chosen(int32_t field, const Rows& rows, int32_t column = 1) const {
    return cell(rows, window_->choice(field), column);
  }

  // Receives each accepted control except Close and the list of pages. Entries and tables without
  // a case of their own fall to the default, so accepting them changes nothing. The branches
  // return the result of a void call simply to leave the switch at once.
  void pressed(int32_t field) {
    switch (field) {
      case F::Reload:
        reload();
        say("Página leída de nuevo.");
        return;
      case F::Enable:
        return toggle_enabled();
      case F::Unlock:
        return on_user(
            "desbloquear", [](const std::string& u) { return adm::unlock_user(u); },
            "desbloqueado");
      // A click on either box sends both, because set_preferences takes the pair. The box not
      // clicked still holds what show_user_choice loaded for the chosen user, so that preference
      // is written back unchanged.
      case F::HideTree:
      case F::Floating:
        return on_user(
            "cambiar las preferencias de",
            [this](const std::string& u) {
              return adm::set_preferences(u, hide_tree_ != 0, floating_ != 0);
            },
            "con preferencias nuevas");
      case F::UAdd:
        return add_user();
      case F::USetPass:
        return set_password();
      case F::GAdd:
        // The entries are emptied once the store has taken the group, so a refused one can be
        // corrected without typing it again. Emptying them also stops unsaved() from counting them
        // when the console closes. Aplicaciones and Palabras work the same way.
        if (change([this] { return adm::add_group(g_code_, g_name_); },
                   "Grupo " + g_code_ + " agregado")) {
          g_code_.clear();
          g_name_.clear();
        }
        return;
      case F::GRemove: {
        const std::string code = chosen(F::Groups, groups_);
        if (code.empty()) return say("Elija primero el grupo en la lista.");
        change([&] { return adm::remove_group(code); }, "Grupo " + code + " quitado");
        return;
      }
      case F::AAdd:
        if (change([this] { return adm::add_application(a_code_, a_version_); },
                   "Aplicación " + a_code_ + " agregada")) {
          a_code_.clear();
          a_version_.clear();
        }
        return;
      case F::ARemove: {
        const std::string code = chosen(F::Apps, apps_);
        if (code.empty()) return say("Elija primero la aplicación en la lista.");
        // Asks first, with No as the default, because the application's rules and its control
        // security go with it.
        const int32_t answer = rt::message("¿Quitar la aplicación " + code +
                                               " con sus reglas y su seguridad de "
                                               "controles?",
                                           kCaption, rt::icon::Question,
                                           rt::button::Yes + rt::button::No, rt::button::No);
        if (answer == rt::button::Yes)
          change([&] { return adm::remove_application(code); }, "Aplicación " + code + " quitada");
        return;
      }
      case F::RRevoke:
        return revoke_rule();
      case F::RPreview:
        return preview_rule();
      case F::RSave:
        return save_rule();
      case F::CApp:
        // A choice in either list changes one half of the pair and passes the other half of the
        // current grid along.
        return open_grid(chosen(F::CApp, c_apps_), grid_proc_);
      case F::CProcs:
        return open_grid(grid_app_, chosen(F::CProcs, c_procs_));
      case F::CShow:
        if (c_proc_.empty()) return say("Escriba el procedimiento y pulse Ver.");
        return open_grid(grid_app_, c_proc_);
      case F::CDefined:
        return show_pending();
      case F::CAddControl:
        return add_grid_control();
      case F::CSave:
        return save_grid();
      case F::ASearch:
        // A new search starts from the most recent page, since the stored boundaries belong to the
        // results of the earlier one.
        audit_pages_.clear();
        return load_audit();
      case F::AOlder:
        // Fewer than 50 entries on the screen means there is nothing older. Otherwise the last id
        // shown becomes the boundary for the next query, and the earlier boundaries stay below it
        // on the stack so that F::ANewer can pop its way back. With exactly 50 entries in the
        // store one empty page follows, and from there this test stops, so back() is not called on
        // an empty vector.
        if (audit_lines_.size() < kAuditPage) return say("No hay entradas más antiguas.");
        audit_pages_.push_back(audit_lines_.back().id);
        return load_audit();
      case F::ANewer:
        if (audit_pages_.empty()) return say("Ya está en las entradas más recientes.");
        audit_pages_.pop_back();
        return load_audit();
      case F::AExport:
        return export_audit();
      case F::WExplain:
        return explain();
      case F::WTrialAdd:
        return add_trial();
      case F::WTrialRemove: {
        const int32_t row = window_->choice(F::WTrials);
        if (row < 1 || row > static_cast<int32_t>(trial_.size()))
          return say("Elija primero la regla de prueba en la lista.");
        // show_trials lists the rules in the order of trial_, so row n of the list is element n -
        // 1.
        trial_.erase(trial_.begin() + (row - 1));
        show_trials();
        return say("Regla de prueba quitada.");
      }
      case F::RTry:
        if (!rule_ready()) return;
        // Added before go_to, whose reload lists the trial rules. The message has to follow go_to,
        // because show_page empties the status line when the page changes. The entries of the new
        // rule are left filled, so it can still be saved after the trial.
        trial_.push_back(new_rule());
        go_to(Page::Why);
        return say(
            "La regla está a prueba, sin guardar: escriba un usuario o un grupo y pulse "
            "Explicar.");
      case F::AVerify:
        return verify_chain();
      case F::PShow:
        return load_palette();
      case F::PRefused:
        if (p_app_.empty()) {
          // The click has already set the bound flag, so it is put back: without an application
          // there is nothing the setting could apply to.
          p_refused_ = 0;
          return say("Escriba primero la aplicación.");
        }
        change([this] { return adm::set_show_refused(p_app_, p_refused_ != 0); },
               std::string("Ir a… ") + (p_refused_ != 0 ? "muestra" : "no muestra") +
                   " las opciones denegadas en " + p_app_);
        return;
      case F::PAdd: {
        if (p_app_.empty() || p_proc_.empty() || p_words_.empty())
          return say("Escriba la aplicación, el procedimiento y las palabras.");
        const std::string proc = p_proc_;
        if (change(
                [this] {
                  return adm::set_alias({p_app_, p_proc_, p_words_});
                },
                "Palabras de " + proc + " guardadas")) {
          p_proc_.clear();
          p_words_.clear();
        }
        return;
      }
      case F::PRemove: {
        const std::string app = chosen(F::Aliases, aliases_, 1);
        const std::string proc = chosen(F::Aliases, aliases_, 2);
        if (proc.empty()) return say("Elija primero la opción en la lista.");
        change([&] { return adm::remove_alias(app, proc); }, "Palabras de " + proc + " quitadas");
        return;
      }
      case F::PGrant: {
        const std::string user = chosen(F::Requests, requests_, 2);
        if (user.empty()) return say("Elija primero la solicitud en la lista.");
        // Fills in the entries of a new rule and saves nothing. The columns are those load_palette
        // writes: 2 is the user, 3 the application and 4 the procedure. Denegar is cleared so that
        // a tick left from an earlier rule cannot turn the grant into a denial, while the boxes
        // for the rights stay as they were.
        r_subject_ = "user:" + user;
        r_app_ = chosen(F::Requests, requests_, 3);
        r_proc_ = chosen(F::Requests, requests_, 4);
        r_deny_ = 0;
        go_to(Page::Rules);
        return say(
            "Regla preparada, sin guardar: pulse Prever para ver qué cambia y Guardar "
            "regla para darla.");
      }
      default:
        return;
    }
  }

  // ---- Usuarios ----

  void load_users() {
    auto lines = adm::users();
    if (!lines) return say(lines.fault().text());
    users_.clear();
    // Kept beside the rows and in the same order, because chosen_user needs the flags themselves
    // and the cells hold them just as words.
    user_lines_ = std::move(*lines);
    for (const auto& u : user_lines_) {
      users_.cells({u.name, u.group, state_of(u), std::to_string(u.failed_attempts),
                    yes_no(u.hide_tree), yes_no(u.floating)});
    }
    // The list may have become shorter. With row 5 chosen and 4 users left the choice moves to 4,
    // and with no users it becomes 0, so the row chosen stays within the list before
    // show_user_choice looks at it.
    if (window_->choice(F::Users) > users_.count())
      window_->set_prop(F::Users, rt::prop::Selected, users_.count());
    show_user_choice();
    password_feedback();
  }

  // The pointer leads into user_lines_ and holds until the next load_users. Callers that go on to
  // change() copy the name first, since change() reads the page again and replaces that list.
  const adm::UserLine* chosen_user() const {
    const int32_t row = window_->choice(F::Users);
    if (row < 1 || row > static_cast<int32_t>(user_lines_.size())) return nullptr;
    return &user_lines_[static_cast<std::size_t>(row - 1)];
  }

  void show_user_choice() {
    const adm::UserLine* u = chosen_user();
    hide_tree_ = u != nullptr && u->hide_tree ? 1 : 0;
    floating_ = u != nullptr && u->floating ? 1 : 0;
    const bool none = u == nullptr;
    for (int32_t f : {F::Enable, F::Unlock, F::HideTree, F::Floating, F::USetPass})
      window_->set_prop(f, rt::prop::Disable, none ? 1 : 0);
    // Must follow the loop, which has just enabled the button along with the others: unlocking
    // makes sense for a locked user alone.
    if (!none && !u->locked) window_->set_prop(F::Unlock, rt::prop::Disable, 1);
    enable_caption_ = u != nullptr && u->disabled ? "&Habilitar" : "&Deshabilitar";
  }

  void on_user(const std::string& what,
               const std::function<base::Result<void>(const std::string&)>& op,
               const std::string& done) {
    const adm::UserLine* u = chosen_user();
    if (u == nullptr) return say("Elija primero el usuario en la lista para " + what + ".");
    const std::string name = u->name;
    change([&] { return op(name); }, "Usuario " + name + " " + done);
  }

  void toggle_enabled() {
    const adm::UserLine* u = chosen_user();
    if (u == nullptr) return say("Elija primero el usuario en la lista.");
    // The direction comes from the row as it was last read. If another administrator has changed
    // the store since then, change() asks before anything is written.
    const bool disable = !u->disabled;
    on_user(
        disable ? "deshabilitar" : "habilitar",
        [disable](const std::string& name) { return adm::set_disabled(name, disable); },
        disable ? "deshabilitado" : "habilitado");
  }

  // The store's rules for a password, told while it is typed.
  void password_feedback() {
    // The first stage that applies decides the hint. Two empty entries show the general rule, a
    // password the store would refuse shows the store's reason, and one it would take is compared
    // with its repetition.
    if (u_pass_.empty() && u_repeat_.empty()) {
      u_rules_ = "La contraseña: al menos 8 caracteres, escrita dos veces.";
      return;
    }
    if (const auto usable = adm::check_password(u_pass_); !usable) {
      u_rules_ = usable.fault().text();
      return;
    }
    u_rules_ = u_pass_ == u_repeat_ ? "La contraseña cumple las reglas."
                                    : "Las dos contraseñas no coinciden todavía.";
  }

  bool password_ready() {
    // Refreshes u_rules_ first, because the refusal below quotes it as the reason.
    password_feedback();
    if (!adm::check_password(u_pass_) || u_pass_ != u_repeat_) {
      say("La contraseña no se puede usar: " + u_rules_);
      return false;
    }
    return true;
  }

  void add_user() {
    if (u_name_.empty()) return say("Escriba el nombre del usuario nuevo.");
    if (!password_ready()) return;
    const std::string name = u_name_;
    const bool provisional = u_must_change_ != 0;
    if (change([&] { return adm::add_user(u_name_, u_group_, u_pass_, provisional); },
               "Usuario " + name + " agregado" +
                   (provisional ? "; elegirá su contraseña al entrar" : ""))) {
      // Reached once the store has taken the user. After a refusal the name and both passwords
      // stay in their entries for another try, and the destructor overwrites the passwords at the
      // latest.
      u_name_.clear();
      u_group_.clear();
      forget(u_pass_);
      forget(u_repeat_);
      password_feedback();
    }
  }

  void set_password() {
    const adm::UserLine* u = chosen_user();
    if (u == nullptr) return say("Elija primero el usuario en la lista.");
    if (!password_ready()) return;
    const std::string name = u->name;
    if (change([&] { return adm::set_password(name, u_pass_); },
               "Contraseña de " + name + " puesta; " + name + " elegirá una nueva al entrar")) {
      forget(u_pass_);
      forget(u_repeat_);
      password_feedback();
    }
  }

  // ---- Grupos, Aplicaciones ----

  void load_groups() {
    const auto lines = adm::groups();
    // Returning before clear() keeps the rows last read on the screen when the store cannot be
    // read; load_users and load_apps do the same.
    if (!lines) return say(lines.fault().text());
    groups_.clear();
    for (const auto& g : *lines) groups_.cells({g.code, g.name, std::to_string(g.users)});
  }

  void load_apps() {
    const auto lines = adm::applications();
    if (!lines) return say(lines.fault().text());
    apps_.clear();
    for (const auto& a : *lines) apps_.cells({a.code, a.version_text});
  }

  // ---- Permisos por procedimiento ----

  void load_rules() {
    // The lines and the rows are emptied before the fault is tested, so rules from an earlier
    // filter do not stay under the new one. They are filled again in the same order, which
    // revoke_rule needs to get from a row number to its rule.
    rule_lines_.clear();
    auto lines = adm::rules({f_subject_, f_app_, f_pattern_});
    rules_.clear();
    if (!lines) return say(lines.fault().text());
    rule_lines_ = std::move(*lines);
    for (const auto& r : rule_lines_) {
      // A denial grants nothing, so its four cells for the rights are left blank instead of saying
      // "no".
      rules_.cells({r.subject, r.application, r.procedure, r.deny ? "denegar" : "permitir",
                    r.deny ? "" : yes_no(r.add), r.deny ? "" : yes_no(r.modify),
                    r.deny ? "" : yes_no(r.remove), r.deny ? "" : yes_no(r.view_only)});
    }
  }

  adm::RuleLine new_rule() const {
    adm::RuleLine r;
    r.subject = r_subject_;
    // An application left blank becomes "*", the form that stands for all of them. Subject and
    // procedure have no such default, and rule_ready asks for both.
    r.application = r_app_.empty() ? "*" : r_app_;
    r.procedure = r_proc_;
    r.deny = r_deny_ != 0;
    r.add = r_add_ != 0;
    r.modify = r_modify_ != 0;
    r.remove = r_remove_ != 0;
    r.view_only = r_view_ != 0;
    return r;
  }

  bool rule_ready() {
    if (r_subject_.empty() || r_proc_.empty()) {
      say("Escriba el sujeto (user:NOMBRE, group:CODIGO o everyone) y el procedimiento.");
      return false;
    }
    return true;
  }

  void preview_rule() {
    if (!rule_ready()) return;
    const adm::RuleLine r = new_rule();
    // The store weighs the rule against these keys and answers per user with two lists of yes or
    // no, before and after the rule. Position i in either list is the answer for keys[i], so the
    // keys must not be reordered between the call and the lookup below.
    const std::vector<std::string> keys = panel_keys();
    const auto previewed = adm::preview_rule(r, keys);
    changes_.clear();
    if (!previewed) return say(previewed.fault().text());
    const std::vector<adm::PanelAnswers>& answers = *previewed;
    // Turns one list of answers into the rows that user would see. A key that is not in the list
    // counts as refused.
    auto rows_of = [&keys](const std::vector<bool>& allowed) {
      return panel_rows([&](std::string_view key) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (menu::StoredKey(keys[i]) == menu::StoredKey(key)) return bool{allowed[i]};
        }
        return false;
      });
    };
    for (const auto& a : answers) {
      const std::vector<std::string> before = rows_of(a.before), after = rows_of(a.after);
      // Takes repeats into account by using up one row of `in` for each match. {A, A, B} against
      // {A} gives {A, B}: the first A finds its partner, the second no longer does. A plain search
      // would lose the second A.
      auto missing_from = [](const std::vector<std::string>& from,
                             const std::vector<std::string>& in) {
        std::vector<std::string> out;
        std::vector<std::string> left = in;
        for (const auto& row : from) {
          auto it = std::find(left.begin(), left.end(), row);
          if (it == left.end()) {
            out.push_back(row);
          } else {
            left.erase(it);
          }
        }
        return out;
      };
      const auto gained = missing_from(after, before), lost = missing_from(before, after);
      if (gained.empty() && lost.empty()) continue;
      // Builds one line per user whose panel changes. With the rows {A, B} before and {B, C}
      // after, user U1 gets "U1: gana 1 fila «C»; pierde 1 fila «A»". The remark about the whole
      // panel is added when one side has no rows and the other has some.
      std::string text = a.user + ":";
      if (before.empty() != after.empty())
        text += after.empty() ? " se queda sin panel;" : " tendrá panel;";
      if (!gained.empty()) {
        text +=
            " gana " + std::to_string(gained.size()) + (gained.size() == 1 ? " fila" : " filas");
        for (const auto& row : gained) text += " «" + row + "»";
      }
      if (!lost.empty()) {
        text += std::string(gained.empty() ? "" : ";") + " pierde " + std::to_string(lost.size()) +
                (lost.size() == 1 ? " fila" : " filas");
        for (const auto& row : lost) text += " «" + row + "»";
      }
      changes_.line(text);
    }
    if (changes_.count() == 0) changes_.line("Ningún panel cambia con esta regla.");
    say("Vista previa de la regla; no se ha guardado nada.");
  }

  void save_rule() {
    if (!rule_ready()) return;
    // Run before the saving, because afterwards the rule would be part of both sides and there
    // would be no difference left to list. load_rules does not touch the list, so it still shows
    // what the rule did once it is saved. A preview that fails does not stop the saving, and
    // set_rule then gives its own answer.
    preview_rule();
    const adm::RuleLine r = new_rule();
    if (change([&] { return adm::set_rule(r); }, std::string(r.deny ? "Denegación" : "Permiso") +
                                                     " de " + r.procedure + " para " + r.subject +
                                                     " guardado")) {
      r_subject_.clear();
      r_proc_.clear();
      r_app_.clear();
    }
  }

  void revoke_rule() {
    const int32_t row = window_->choice(F::Rules);
    // Row n of the table is rule_lines_[n - 1]. The whole rule is handed to the store, not its row
    // number, so it does not matter if the rows there have moved meanwhile.
    if (row < 1 || row > static_cast<int32_t>(rule_lines_.size()))
      return say("Elija primero la regla en la lista.");
    const adm::RuleLine r = rule_lines_[static_cast<std::size_t>(row - 1)];
    change([&] { return adm::revoke_rule(r); },
           "Regla de " + r.procedure + " para " + r.subject + " revocada");
  }

  // ---- Seguridad de controles ----
  //
  // The grid is the definition window's, for every group at once: a row per control
  // (the catalogue's secured ones for the panel, those the store has rules for, those
  // added here), a column per group, each cell one of the window's choices. Edits wait
  // in the console, over what was read, until Guardar writes all of them in one
  // transaction; reading the page again keeps them.

  using Cell = std::pair<std::string, std::string>;  // group key, control key

  // The choice as last read from the store. Both levels of the map are keyed by name_key, and a
  // group or control missing from them counts as NotSecured.
  Kevo55::ControlChoice stored_choice(const std::string& group, const std::string& control) const {
    const auto g = grid_read_.choices.find(name_key(group));
    if (g == grid_read_.choices.end()) return Kevo55::ControlChoice::NotSecured;
    const auto c = g->second.find(name_key(control));
    return c == g->second.end() ? Kevo55::ControlChoice::NotSecured : c->second;
  }
  // An edit waiting to be saved hides the stored choice; without one the stored choice shows
  // through.
  Kevo55::ControlChoice shown_choice(const std::string& group, const std::string& control) const {
    const auto e = grid_edits_.find({name_key(group), name_key(control)});
    return e == grid_edits_.end() ? stored_choice(group, control) : e->second;
  }
  // Without a procedure the box refers to nothing, so it cannot count as a change.
  bool defined_changed() const {
    return !grid_proc_.empty() && (c_defined_ != 0) != grid_read_.defined;
  }
  // The box counts as one change like a cell does: three edited cells and a changed box make 4.
  std::size_t grid_changes() const { return grid_edits_.size() + (defined_changed() ? 1 : 0); }
  bool grid_unsaved() const { return grid_changes() > 0; }

  void load_controls() {
    const auto apps = adm::applications();
    if (!apps) return say(apps.fault().text());
    c_apps_.clear();
    for (const auto& a : *apps) c_apps_.line(a.code);
    // Runs while no application has been picked yet. The first one listed is the fallback when the
    // session's own is not in the store.
    if (grid_app_.empty() && !apps->empty()) {
      // The session's own application first, as the definition window has it.
      grid_app_ = apps->front().code;
      const std::string own = name_key(Kevo::APLICACION.get().view());
      for (const auto& a : *apps) {
        if (name_key(a.code) == own) grid_app_ = a.code;
      }
    }
    select_named(F::CApp, c_apps_, grid_app_);
    if (grid_app_.empty()) {
      c_procs_.clear();
      controls_.clear();
      return say("El almacén no tiene aplicaciones: agréguela en Aplicaciones.");
    }

    const auto known = adm::control_procedures(grid_app_);
    if (!known) return say(known.fault().text());
    std::vector<std::string> offered = catalogue_procedures();
    for (const std::string& p : *known) offered.push_back(p);
    // The procedure of the current grid is offered as well, so that one typed by hand has a row
    // that select_named can find.
    if (!grid_proc_.empty()) offered.push_back(grid_proc_);
    c_procs_.clear();
    std::vector<std::string> listed;
    for (const std::string& p : offered) {
      if (std::any_of(listed.begin(), listed.end(),
                      [&](const std::string& l) { return name_key(l) == name_key(p); }))
        continue;
      listed.push_back(p);
      c_procs_.line(p);
    }
    // The list has at least one row here, because catalogue_procedures starts with the panel's own
    // procedure. That one is therefore what the page shows at first.
    if (grid_proc_.empty()) grid_proc_ = listed.front();
    select_named(F::CProcs, c_procs_, grid_proc_);

    std::vector<std::string> controls;
    if (name_key(grid_proc_) == name_key(menu::kPanelProcedure)) {
      for (std::string_view c : menu::kSecuredControls) controls.emplace_back(c);
    }
    auto read = adm::control_security(grid_app_, grid_proc_, std::move(controls));
    if (!read) return say(read.fault().text());
    controls = std::move(read->controls);
    // A control typed in this console may be unknown to the store, so it is put back after each
    // reading. Once the store lists it too, it is not added a second time.
    for (const std::string& added : grid_added_) {
      if (std::none_of(controls.begin(), controls.end(),
                       [&](const std::string& c) { return name_key(c) == name_key(added); }))
        controls.push_back(added);
    }
    // Worked out against the old grid_read_, before it is replaced. A box the user has changed
    // keeps the user's setting through the new reading, and an untouched one follows the store.
    const bool keep_defined = defined_changed();
    grid_read_ = std::move(read->security);
    grid_controls_ = std::move(controls);
    if (!keep_defined) c_defined_ = grid_read_.defined ? 1 : 0;
    // An edit the store now holds anyway is no change any more.
    for (auto it = grid_edits_.begin(); it != grid_edits_.end();) {
      it = it->second == stored_choice(it->first.first, it->first.second) ? grid_edits_.erase(it)
                                                                          : std::next(it);
    }
    show_grid();
  }

  // Picks the row of `rows` whose first cell names `name`.
  void select_named(int32_t field, const Rows& rows, const std::string& name) {
    // Stays 0 when no row has that name.
    int32_t row = 0;
    for (int32_t i = 1; i <= rows.count(); ++i) {
      if (name_key(cell(rows, i, 1)) == name_key(name)) row = i;
    }
    window_->set_prop(field, rt::prop::Selected, row);
  }

  void show_grid() {
    std::vector<std::string> choices;
    for (Kevo55::ControlChoice c : Kevo55::kControlChoices)
      choices.emplace_back(Kevo55::label_of(c));
    controls_.named_columns = {{"Control", 80, false}};
    // Each group's column offers the labels that grid_cell_edited turns back into choices with
    // choice_named. Column 1 is the control's name, so the first group is column 2, and column 3
    // belongs to groups[1].
    for (const Kevo55::DefinitionGroup& g : grid_read_.groups)
      controls_.named_columns.push_back({g.code, 60, true, choices});
    controls_.clear();
    for (const std::string& control : grid_controls_) {
      std::vector<std::string> row{control};
      for (const Kevo55::DefinitionGroup& g : grid_read_.groups)
        row.emplace_back(Kevo55::label_of(shown_choice(g.code, control)));
      controls_.cells(std::move(row));
    }
    if (window_->choice(F::Controls) > controls_.count())
      window_->set_prop(F::Controls, rt::prop::Selected, controls_.count());
    show_pending();
  }

  void show_pending() {
    if (grid_proc_.empty()) {
      c_pending_.clear();
      return;
    }
    const std::size_t n = grid_changes();
    if (n == 0) {
      c_pending_ = grid_controls_.empty() ? "El almacén no conoce controles de " + grid_proc_ +
                                                ": escriba uno en Control nuevo."
                                          : "Sin cambios por guardar en " + grid_proc_ + ".";
    } else {
      c_pending_ = std::to_string(n) + (n == 1 ? " cambio" : " cambios") + " sin guardar en " +
                   grid_proc_ + ": Guardar los escribe todos a la vez.";
    }
  }

  bool grid_cell_edited(int32_t row, int32_t column, const std::string& text) {
    // Column 1 holds the name of the control and takes no edit. With three groups the columns
    // accepted are 2 to 4.
    if (row < 1 || row > static_cast<int32_t>(grid_controls_.size()) || column < 2 ||
        column > static_cast<int32_t>(grid_read_.groups.size()) + 1)
      return false;
    const std::optional<Kevo55::ControlChoice> choice = Kevo55::choice_named(text);
    if (!choice) return false;
    const std::string& control = grid_controls_[static_cast<std::size_t>(row - 1)];
    const std::string& group = grid_read_.groups[static_cast<std::size_t>(column - 2)].code;
    const Cell key{name_key(group), name_key(control)};
    // Going back to the stored choice removes the edit, so the map holds real differences and
    // nothing else. A cell changed and then changed back leaves the count of pending changes where
    // it was before.
    if (*choice == stored_choice(group, control)) {
      grid_edits_.erase(key);
    } else {
      grid_edits_[key] = *choice;
    }
    return true;
  }

  // Shows another application's or procedure's grid; the edits of the one shown are
  // saved or dropped first, as the user answers, or kept with the grid as it is.
  void open_grid(const std::string& app, const std::string& proc) {
    // The ways out that keep the present grid go through load_controls, which selects its
    // application and procedure in the lists again. Without that a list would go on showing the
    // name just picked above the old grid.
    if (app.empty() || proc.empty()) return load_controls();
    if (name_key(app) == name_key(grid_app_) && name_key(proc) == name_key(grid_proc_))
      return load_controls();
    if (grid_unsaved()) {
      const int32_t answer =
          rt::message("Hay cambios sin guardar en la seguridad de controles de " + grid_proc_ +
                          ".|¿Desea guardarlos antes de pasar a " + proc + "?",
                      kCaption, rt::icon::Question,
                      rt::button::Yes + rt::button::No + rt::button::Cancel, rt::button::Yes);
      // The new grid opens after a Yes that was really saved, or after No. Cancel, or another
      // answer that is not No, keeps the grid and its edits.
      if (answer == rt::button::Yes) {
        save_grid();
        if (grid_unsaved()) return load_controls();  // not saved: the grid stays
      } else if (answer != rt::button::No) {
        return load_controls();
      }
    }
    // Everything tied to the old grid goes at once. Its edits are keyed by group and control
    // alone, so left in place they would be laid over the new procedure. The box and grid_read_
    // are reset together, so that the old setting is not taken for an edit of the new procedure.
    grid_app_ = app;
    grid_proc_ = proc;
    grid_edits_.clear();
    grid_added_.clear();
    c_defined_ = 0;
    grid_read_ = {};
    // Cleared after the assignment to grid_proc_ because `proc` may be this very string: F::CShow
    // passes c_proc_ itself.
    c_proc_.clear();
    load_controls();
  }

  void add_grid_control() {
    const std::string control(rt::clip(c_control_));
    if (control.empty()) return say("Escriba el nombre del control (?Button7).");
    if (std::any_of(grid_controls_.begin(), grid_controls_.end(),
                    [&](const std::string& c) { return name_key(c) == name_key(control); }))
      return say("La tabla ya tiene " + control + ".");
    // Puts a row in the grid and nothing in the store. The row does not count as a change until a
    // choice other than the stored one is made in it.
    grid_added_.push_back(control);
    c_control_.clear();
    load_controls();
    say(control + " añadido a la tabla; elija su seguridad para cada grupo y guarde.");
  }

  void save_grid() {
    if (grid_proc_.empty()) return say("Elija primero el procedimiento.");
    if (!grid_unsaved()) return say("No hay cambios que guardar.");
    std::vector<adm::ControlCell> cells;
    // The edits are keyed by folded names, but the store is given the names as the grid shows
    // them. Both lists are searched for the name behind each half of the key: the second half is
    // the control, the first the group.
    for (const auto& [key, choice] : grid_edits_) {
      adm::ControlCell c;
      c.choice = choice;
      for (const std::string& control : grid_controls_) {
        if (name_key(control) == key.second) c.control = control;
      }
      for (const Kevo55::DefinitionGroup& g : grid_read_.groups) {
        if (name_key(g.code) == key.first) c.group = g.code;
      }
      cells.push_back(std::move(c));
    }
    const std::size_t n = grid_changes();
    const std::string proc = grid_proc_;
    change(
        [&] {
          auto saved = adm::save_control_security(grid_app_, grid_proc_, c_defined_ != 0, cells);
          if (saved) {
            // Dropped inside the operation, before change() reads the page again. If that reading
            // fails, what was saved no longer counts as unsaved, and open_grid can tell a saved
            // grid from a refused one by grid_unsaved(). After a refusal the edits stay for
            // another try.
            grid_edits_.clear();
            grid_read_.defined = c_defined_ != 0;
          }
          return saved;
        },
        "Seguridad de controles de " + proc + " guardada: " + std::to_string(n) +
            (n == 1 ? " cambio." : " cambios."));
  }

  // ---- Auditoría ----

  adm::AuditQuery audit_query() const {
    // Shared by the page and the export, so the file is drawn with the same filters. The callers
    // set `before`, and the export raises the limit.
    return {.user = a_user_,
            .actor = a_actor_,
            .action = a_action_,
            .application = a_app_,
            .since = a_since_,
            .limit = kAuditPage};
  }

  void load_audit() {
    adm::AuditQuery q = audit_query();
    // The first page has no stored boundary and passes 0; an older one passes the last id of the
    // page before it. The lines are cleared even if the query then fails, so that F::AOlder does
    // not go on from entries that are no longer shown.
    q.before = audit_pages_.empty() ? 0 : audit_pages_.back();
    audit_lines_.clear();
    auto lines = adm::audit(q);
    audit_.clear();
    if (!lines) return say(lines.fault().text());
    audit_lines_ = std::move(*lines);
    for (const auto& a : audit_lines_) {
      audit_.cells(
          {a.at, a.actor, a.origin, a.action, a.user, a.application, a.procedure, a.detail});
    }
    say("Página " + std::to_string(audit_pages_.size() + 1) +
        " de la auditoría: " + std::to_string(audit_lines_.size()) + " entradas.");
  }

  void export_audit() {
    if (a_file_.empty()) return say("Escriba el archivo al que exportar.");
    const std::string path = a_file_;
    // Written under a second name and renamed at the end, so an export that breaks off does not
    // replace an earlier file at `path`. The failures after the opening remove this partial file.
    const std::string partial = path + ".parcial";
    std::size_t written = 0;
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      if (!out) return say("No se puede escribir " + partial + ".");
      out << csv_line({"Fecha", "Actor", "Origen", "Acción", "Usuario", "Aplicación",
                       "Procedimiento", "Detalle"});
      adm::AuditQuery q = audit_query();
      q.limit = 1000;
      // Reads backwards page by page, passing the last id of one page as the limit for the next.
      // 2500 entries take three queries of 1000, 1000 and 500. With exactly 2000 the third returns
      // nothing and ends the loop, before back() would be called on an empty page.
      for (;;) {
        const auto page = adm::audit(q);
        if (!page) {
          out.close();
          std::remove(partial.c_str());
          return say(page.fault().text());
        }
        const std::vector<adm::AuditLine>& lines = *page;
        for (const auto& a : lines) {
          out << csv_line(
              {a.at, a.actor, a.origin, a.action, a.user, a.application, a.procedure, a.detail});
        }
        written += lines.size();
        if (lines.size() < q.limit) break;
        q.before = lines.back().id;
      }
      // Flushed before the test, because a full disk may not show until the buffered text is
      // written out.
      out.flush();
      if (!out) {
        out.close();
        std::remove(partial.c_str());
        return say("No se pudo escribir " + path + " entero; no se ha dejado nada.");
      }
    }
    // The block above has destroyed the stream, and with it closed the file, so a finished file is
    // renamed.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
      std::remove(partial.c_str());
      return say("No se pudo dejar el archivo en " + path + ".");
    }
    say(std::to_string(written) + " entradas exportadas a " + path + ".");
  }

  // ---- ¿Por qué? ----

  // Whose panel the page is about: the user typed, else someone in the group typed, with
  // the trial rules when there are any.
  std::string whom() const {
    std::string who = w_user_.empty() ? "alguien del grupo " + w_group_ : w_user_;
    if (!trial_.empty()) who += " con las reglas de prueba";
    return who;
  }
  // adm::explain answers for a named user under the stored rules. A group without a user, or rules
  // on trial, call for see_as, which takes the subject and the extra rules together.
  bool seeing_as() const { return w_user_.empty() || !trial_.empty(); }

  // The store's answer for one procedure: its own explanation, or seen as another.
  base::Result<adm::Why> ask(const std::string& procedure) const {
    if (!seeing_as()) return adm::explain(w_user_, w_app_, procedure);
    // see_as takes a list of procedures. One is asked here, so its answer is the front element.
    auto answers = adm::see_as({w_user_, w_group_, trial_}, w_app_, {procedure});
    if (!answers) return answers.fault();
    return std::move(answers->front());
  }

  void explain() {
    answer_.clear();
    if (w_user_.empty() && w_group_.empty()) return say("Escriba el usuario, o el grupo.");
    if (!w_proc_.empty()) {
      const auto answer = ask(w_proc_);
      if (!answer) return say(answer.fault().text());
      const adm::Why& why = *answer;
      answer_.line(std::string(why.allowed ? "Permitido: " : "Denegado: ") + w_proc_);
      answer_.line("Decide: " + why.decision);
      for (const auto& m : why.matched) answer_.line("Coincide: " + m);
      if (why.matched.empty()) answer_.line("Ninguna regla coincide.");
      answer_.line(std::string("Al abrirse, el procedimiento ") +
                   (why.allowed ? "se abre" : "se niega a abrirse") +
                   ": pregunta lo mismo por sí mismo.");
      say("Explicación de " + w_proc_ + " para " + whom() + ".");
      return;
    }
    // The panel row by row, asking as the panel asks.
    std::map<std::string, adm::Why> asked;
    std::string failure;
    auto allowed = [&](std::string_view key) {
      const std::string k = menu::StoredKey(key);
      auto it = asked.find(k);
      if (it == asked.end()) {
        auto why = ask(k);
        // A fault cannot stop the walk from in here, so it is noted and an empty answer is stored
        // in its place. After the walk a noted fault is told and no row is written, so the empty
        // answers do not reach the screen.
        if (!why) failure = why.fault().text();
        it = asked.emplace(k, why ? std::move(*why) : adm::Why{}).first;
      }
      return it->second.allowed;
    };
    const std::vector<std::string> rows = panel_rows(allowed);
    if (!failure.empty()) return say(failure);
    const adm::Why& self = asked[menu::StoredKey(menu::kPanelProcedure)];
    if (!self.allowed) {
      answer_.line("Sin panel: " + std::string(menu::kPanelProcedure) + " " + self.decision);
      return say(whom() + ": no tiene panel.");
    }
    for (const menu::Branch* b : menu::kBranches) {
      const bool open = b->gate.empty() || allowed(b->gate);
      for (const menu::Row& r : b->rows) {
        // The sign of the level is ignored: 3 and -3 both give (3 - 1) * 2 = 4 spaces, and level 1
        // gives none. The count is cast to an unsigned type, so the level must not be 0.
        std::string indent(static_cast<std::size_t>(std::abs(r.level) - 1) * 2, ' ');
        std::string line = indent + std::string(r.text);
        // A closed branch gives all its rows the reason of its gate, whatever their own answers
        // would be. In an open one, a row that is not asked about is shown without a reason, and
        // the others carry their own decision.
        if (!open) {
          line += "  — no se muestra: " + std::string(b->gate) + " " +
                  asked[menu::StoredKey(b->gate)].decision;
        } else if (!r.asked) {
          line += "  — se muestra (no se pregunta)";
        } else {
          const adm::Why& why = asked[menu::StoredKey(r.key)];
          line +=
              std::string(why.allowed ? "  — se muestra: " : "  — no se muestra: ") + why.decision;
        }
        answer_.line(line);
      }
    }
    say("El panel de " + whom() + ": " + std::to_string(rows.size()) + " filas.");
  }

  // ---- ver como ----

  void add_trial() {
    if (w_rule_.empty()) return say("Escriba la regla de prueba.");
    // Text that does not parse stays in the entry, with the fault on the status line. A rule that
    // parses lives in trial_ alone: ask() passes it to see_as, and unsaved() counts it when the
    // console closes.
    auto r = adm::parse_rule(w_rule_);
    if (!r) return say(r.fault().text());
    trial_.push_back(std::move(*r));
    w_rule_.clear();
    show_trials();
    say("Regla de prueba añadida; no se ha guardado nada.");
  }

  void show_trials() {
    trials_.clear();
    for (const auto& r : trial_) trials_.line(adm::rule_text(r));
  }

  // ---- the audit chain ----

  void verify_chain() {
    // Set before the check, so one that fails is not repeated at each reading of the page. The
    // button can still run it again.
    chain_checked_ = true;
    const auto checked = adm::verify_audit();
    if (!checked) {
      a_chain_ = "Cadena de auditoría: no se pudo verificar. " + checked.fault().text();
      return;
    }
    const adm::ChainState& state = *checked;
    const std::string when = utc_clock();
    // Three outcomes are told apart: the chain is whole, it breaks at a known entry, or something
    // is wrong that no single entry can be named for, which the store reports with a broken_id of
    // 0.
    if (state.intact) {
      a_chain_ = "Cadena de auditoría íntegra: " + std::to_string(state.entries) +
                 " entradas verificadas (" + when + " UTC).";
    } else if (state.broken_id != 0) {
      a_chain_ = "¡Cadena de auditoría rota en la entrada " + std::to_string(state.broken_id) +
                 "! " + state.why + " (" + when + " UTC)";
    } else {
      a_chain_ = "¡Cadena de auditoría alterada! " + state.why + " (" + when + " UTC)";
    }
  }

  // gmtime_r fills the local tm instead of a buffer shared between threads. The text, such as
  // "08:05:09", takes 8 characters and the closing zero, well within the 16.
  static std::string utc_clock() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
  }

  // ---- Ir a… ----

  void load_palette() {
    // Both tables are emptied first, so after a fault they do not show rows read for another
    // application.
    aliases_.clear();
    requests_.clear();
    const auto words = adm::aliases(p_app_);
    if (!words) return say(words.fault().text());
    for (const auto& a : *words) aliases_.cells({a.application, a.procedure, a.words});
    const auto asked = adm::access_requests(p_app_);
    if (!asked) return say(asked.fault().text());
    for (const auto& r : *asked)
      requests_.cells({r.at, r.user, r.application, r.procedure, r.rule});
    bool shown = false;
    // The setting belongs to one application. With none typed the store is not asked, and the box
    // is shown clear and greyed.
    if (!p_app_.empty()) {
      const auto refused_shown = adm::shows_refused(p_app_);
      if (!refused_shown) return say(refused_shown.fault().text());
      shown = *refused_shown;
    }
    p_refused_ = shown ? 1 : 0;
    window_->set_prop(F::PRefused, rt::prop::Disable, p_app_.empty() ? 1 : 0);
  }

  void go_to(Page page) {
    // Looks the page up among those offered; one that is not offered leaves everything as it is.
    // The second select() comes last, so the keyboard ends up on the page and not in the list.
    for (std::size_t i = 0; i < shown_pages_.size(); ++i) {
      if (shown_pages_[i].page != page) continue;
      const auto row = static_cast<int32_t>(i + 1);
      window_->select(F::Pages, row);
      show_page(row);
      window_->select(current_.focus);
      return;
    }
  }

  // ---- Mi usuario ----

  void load_mine() {
    mine_.clear();
    mine_.line(access_.message.empty() ? "Solo un administrador puede usar esta consola."
                                       : access_.message);
    // If the user's own record cannot be read, these lines are missing and the message before them
    // and the hint after them still appear.
    if (const auto mine = adm::own_user()) {
      const adm::UserLine& me = *mine;
      mine_.line("Usuario: " + me.name);
      mine_.line("Grupo: " + (me.group.empty() ? std::string("(ninguno)") : me.group));
      mine_.line("Estado: " + state_of(me));
      mine_.line(std::string("Oculta el árbol: ") + yes_no(me.hide_tree));
      mine_.line(std::string("Panel flotante: ") + yes_no(me.floating));
    }
    mine_.line("La administración del almacén se hace con ordav-admin o como administrador.");
  }

  // ---- closing ----

  bool unsaved() const {
    // Lists the entries whose text would be lost work. Filters and the fields that merely say what
    // to look at are left out, so looking around does not bring up the question at closing. Rules
    // on trial and pending edits of the grid count as well.
    for (const std::string* s :
         {&u_name_, &u_pass_, &u_repeat_, &g_code_, &g_name_, &a_code_, &a_version_, &r_subject_,
          &r_proc_, &p_proc_, &p_words_, &w_rule_, &c_control_})
      if (!s->empty()) return true;
    return !trial_.empty() || grid_unsaved();
  }

  bool may_close() {
    if (unsaved()) {
      // The safe answer is the default; Escape, or nobody there to answer (the
      // application closing down), goes on with the close that was asked for.
      const int32_t answer = rt::message(
          "Hay datos escritos en la consola que no se han guardado.|¿Seguir en la consola para "
          "guardarlos? Con No se cierra y se pierden.",
          kCaption, rt::icon::Question, rt::button::Yes + rt::button::No, rt::button::Yes);
      if (answer == rt::button::Yes) return false;
    }
    // The hook is asked last, after the user has agreed to go, so a user who chooses to stay does
    // not set it off. Its false keeps the console open too.
    return !hooks_.may_close || hooks_.may_close();
  }

  // Fills the record for the inspector set in Init, from the members and the window as they are at
  // that moment.
  void describe(rt::trace::Record& r) const {
    r["window"] = "Jorap:TreeApp";
    r["title"] = window_->title();
    r["hidden"] = window_->hidden();
    r["administrator"] = access_.administrator;
    r["page"] = current_.name;
    r["status"] = status_;
    r["unsaved"] = unsaved();
    const rt::trace::Record all = window_->describe_contents();
    rt::trace::Record shown = rt::trace::Record::object();
    for (const auto& [name, one] : all.items()) {
      // Controls of the pages not shown are marked hidden and left out, so the record describes
      // what is on the screen.
      if (!one.contains("hidden")) shown[name] = one;
    }
    r["controls"] = shown;
  }

  rt::Window& window_to_open_;
  const ConsoleHooks& hooks_;
  adm::Access access_;
  std::vector<PageInfo> shown_pages_;
  PageInfo current_ = kMinePage;
  Page shown_page_ = Page::Mine;
  uint64_t seen_ = 0;  // the store's change count when the page was read

  Rows pages_, users_, groups_, apps_, rules_, changes_, controls_, c_apps_, c_procs_, audit_,
      answer_, trials_, aliases_, requests_, mine_;
  std::vector<adm::RuleLine> trial_;  // rules not saved, weighed in ¿Por qué?
  bool chain_checked_ = false;
  // Both lists run parallel to the rows of their tables; a row number n chosen there means element
  // n - 1 here.
  std::vector<adm::UserLine> user_lines_;
  std::vector<adm::RuleLine> rule_lines_;
  // The grid of Seguridad de controles: what it shows, as read, and the edits over it.
  std::string grid_app_, grid_proc_;
  Kevo55::ProcedureSecurity grid_read_;
  // grid_controls_ holds the rows as shown, from the store and from here. grid_added_ holds just
  // the names typed in this console, so that a new reading can put them back.
  std::vector<std::string> grid_controls_, grid_added_;
  // Holds the cells that differ from grid_read_, keyed by name_key with the group first.
  std::map<Cell, Kevo55::ControlChoice> grid_edits_;
  std::vector<adm::AuditLine> audit_lines_;
  std::vector<int64_t> audit_pages_;  // the id each older page starts below

  std::string status_, u_rules_, a_chain_, enable_caption_;
  std::string u_name_, u_group_, u_pass_, u_repeat_, g_code_, g_name_, a_code_, a_version_;
  std::string f_subject_, f_app_, f_pattern_, r_subject_, r_app_, r_proc_;
  std::string c_proc_, c_control_, c_pending_;
  std::string a_user_, a_actor_, a_action_, a_app_, a_since_, a_file_;
  std::string w_user_, w_app_, w_proc_, w_group_, w_rule_;
  std::string p_app_, p_proc_, p_words_;
  uint8_t u_must_change_ = 1, p_refused_ = 0;
  // A new rule starts as a permission with the add, modify and delete rights ticked, and with deny
  // and view-only clear.
  uint8_t hide_tree_ = 0, floating_ = 0, r_deny_ = 0, r_add_ = 1, r_modify_ = 1, r_remove_ = 1,
          r_view_ = 0, c_defined_ = 0;
};

}  // namespace

// The window is declared first so that it outlives the manager, which refers to it. bind() has to
// come before Run: the event loop begins with Init, which fills the bound members and draws the
// first page from them.
void run_console(const ConsoleHooks& hooks) {
  rt::Window window(describe());
  ConsoleManager manager(window, hooks);
  manager.bind(window);
  manager.Run();
}

}  // namespace Jorap
