// The navigation panel's menu as data, compiled in: the rows of its three branches,
// how each row is launched, which rows the panel asks the security service about
// before it shows them, and the controls that carry control security. The panel
// builds its tree from this table and its dispatcher starts from it; the
// administration tool explains a user's panel from the same table without linking
// the panel. Names more than one part of the system needs are defined here, once.
//
// This header stands on the standard library alone, so every layer may use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace menu {

// ---- names several parts of the system share ----

// The procedures of the application the panel starts or asks about, as the modules
// that own them name them: module, colon, procedure.
namespace procedure {
inline constexpr char OrdavTreeApp[] = "Ordav:TreeApp";  // the panel itself
inline constexpr char Kevo045[] = "Kevo045";             // the control-security definition window
inline constexpr char PelunBrwANSF[] = "Pelun:BrwANSF";
inline constexpr char PelunWinAnalisis[] = "Pelun:WinAnalisis";
inline constexpr char PelunSlcANS[] = "Pelun:SlcANS";
inline constexpr char PelunSlcANSF[] = "Pelun:SlcANSF";
inline constexpr char PelunBrwANS[] = "Pelun:BrwANS";
inline constexpr char PelunBrwLMT[] = "Pelun:BrwLMT";
inline constexpr char FeshSlcEMP[] = "Fesh:SlcEMP";
inline constexpr char BraskBrwOFI[] = "Brask:BrwOFI";
inline constexpr char BraskBrwOFN[] = "Brask:BrwOFN";
inline constexpr char DulvoBrwBAT[] = "Dulvo:BrwBAT";
inline constexpr char JorapTreeApp[] = "Jorap:TreeApp";
inline constexpr char HilnBrwTHY[] = "Hiln:BrwTHY";
inline constexpr char HilnTreeAyuda[] = "Hiln:TreeAyuda";
inline constexpr char HilnGenAyuda[] = "Hiln:GenAyuda";
inline constexpr char ZefraFrame[] = "Zefra:Frame";  // another application's frame
}  // namespace procedure

// The panel's own procedure: refused, there is no panel at all.
inline constexpr std::string_view kPanelProcedure = procedure::OrdavTreeApp;
// Asked when the user presses Alt+F12 to define the panel's control security.
inline constexpr std::string_view kDefineSecurity = procedure::Kevo045;
// The panel's title, also the title the help generator is given.
inline constexpr char kTitle[] = "Sistema de Corvena";
// What a new store starts with when nobody names its first group and application.
inline constexpr char kDefaultGroup[] = "ADM";
inline constexpr char kDefaultApplication[] = "CORVENA";
// The stack START is asked for, for the panel and for every procedure it starts.
inline constexpr std::size_t kStartStack = 25000;
// The module code the security service is given when another application's frame
// is brought forward.
inline constexpr char kFrameModule[] = "QOR";

// ---- the rows ----

// What accepting a row does.
enum class Launch : std::uint8_t {
  Nothing,            // a branch's root or a group row
  Start,              // START on a new thread, no parameter
  StartWithCaller,    // START on a new thread; the one parameter is the panel's procedure
  StartOnce,          // START unless the shared-variables queue records it running, else
                      // the show request to the thread that runs it
  CallHelpGenerator,  // a direct call on the panel's thread, given the whole tree
  BringFrameForward,  // nothing started: the security service brings the frame forward
};

struct Row {
  std::string_view text;  // TEXTO
  std::int32_t level;     // LEVEL: depth; negative for a branch root, closed
  std::string_view key;   // the procedure key as written; the panel stores it upper case
  bool asked;             // appended only when the security service permits `key`
  Launch launch = Launch::Nothing;
};

struct Branch {
  std::string_view module;       // MODULO of its rows: the dispatcher chooses the branch by it
  std::string_view process;      // PROCESO of its rows
  std::string_view gate;         // asked once before the branch; refused, none of its rows
  std::string_view module_code;  // stored in GLO:MODULO before a row of it is launched
  // The branch's launch ends with the hide-and-notify step of its own, before the
  // dispatcher's: thread 1 hears of such a start twice.
  bool notifies_itself;
  // Rows of no branch's module are launched as rows of this one.
  bool takes_the_rest;
  std::span<const Row> rows;
};

namespace detail {
namespace p = procedure;
using enum Launch;

inline constexpr std::array<Row, 2> kAdministration{{
    {"Administracion", 1, "Jorap", true},
    {"Modulo de Administracion", 2, p::JorapTreeApp, true, StartOnce},
}};

inline constexpr std::array<Row, 15> kAnalysis{{
    {"Corvena", -1, "?Analisis", false},
    {"Transacciones", 2, "?TransaccionesAnalisis", false},
    {"Calificacion de Factores", 3, p::PelunBrwANSF, false, Start},
    {"Analisis", 3, p::PelunWinAnalisis, false, Start},
    {"Consultas", 2, "?Consultas", false},
    {"De Preparacion", 3, p::PelunSlcANS, false, Start},
    {"De Calificacion", 3, p::PelunSlcANSF, false, Start},
    {"Empleados", 3, p::FeshSlcEMP, false, Start},
    {"Informes", 2, "?Informes", false},
    {"Registro", 2, "?Registro", false},
    {"Preparacion del Analisis", 3, p::PelunBrwANS, false, Start},
    {"Factores Integrales", 3, p::PelunBrwLMT, false, Start},
    {"Oficios", 3, p::BraskBrwOFI, false, Start},
    {"Niveles", 3, p::BraskBrwOFN, false, Start},
    {"Ayuda", 2, p::ZefraFrame, false, BringFrameForward},
}};

inline constexpr std::array<Row, 4> kHelp{{
    {"Ayuda", -1, "AyudasdelSistema", true},
    {"Registro", 2, p::HilnBrwTHY, true, StartWithCaller},
    {"Buscar Ayuda sobre...", 2, p::HilnTreeAyuda, true, StartWithCaller},
    {"Generar Ayuda sobre...", 2, p::HilnGenAyuda, true, CallHelpGenerator},
}};
}  // namespace detail

inline constexpr Branch kAdministration{
    .module = "Administracion",
    .process = "",
    .gate = "Jorap",
    .module_code = "",
    .notifies_itself = false,
    .takes_the_rest = true,
    .rows = detail::kAdministration,
};
inline constexpr Branch kAnalysis{
    .module = "Analisis",
    .process = "TUV",
    .gate = "",
    .module_code = "TUV",
    .notifies_itself = true,
    .takes_the_rest = false,
    .rows = detail::kAnalysis,
};
inline constexpr Branch kHelp{
    .module = "Ayuda",
    .process = "KX",
    .gate = "",
    .module_code = "",
    .notifies_itself = false,
    .takes_the_rest = false,
    .rows = detail::kHelp,
};

// The branches in the order the panel shows them.
inline constexpr std::array<const Branch*, 3> kBranches{&kAdministration, &kAnalysis, &kHelp};

// The panel numbers its rows with three digits from "001".
inline constexpr char kOrderPicture[] = "@n03";

// The controls of the panel's window that carry control security, by the names the
// security store knows, in the order the panel asks about them.
inline constexpr std::array<std::string_view, 5> kSecuredControls{
    "?Button1", "?loc:find", "?Button7", "?Button4", "?Button8"};

// ---- reading the table ----

// A key as the panel stores and asks it: upper case.
inline std::string StoredKey(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The rows the panel appends of one branch, in order, as the security service
// answers: a branch with a gate is walked only when `gate_open(branch)` says so, and
// then every row of it is handed to `row(branch, row)`, which asks about the asked
// ones itself. So the questions come in this order: the gate, then each asked row
// (the administration branch's root asks its gate's key a second time).
template <class GateOpen, class EachRow>
void WalkBranch(const Branch& b, GateOpen&& gate_open, EachRow&& row) {
  if (!b.gate.empty() && !gate_open(b)) return;
  for (const Row& r : b.rows) row(b, r);
}

// Every branch in the panel's order.
template <class GateOpen, class EachRow>
void Walk(GateOpen&& gate_open, EachRow&& row) {
  for (const Branch* b : kBranches) WalkBranch(*b, gate_open, row);
}

// Whether accepting the row starts a procedure on a thread of its own.
constexpr bool StartsAThread(const Row& r) {
  return r.launch == Launch::Start || r.launch == Launch::StartWithCaller ||
         r.launch == Launch::StartOnce;
}

// The rows from the branch's root down to `r`, by the levels of the whole table
// (as the tree shows them when every row is there).
// "Corvena", "Registro", "Oficios" for the row "Oficios". Empty when `r` is not a
// row of `b`.
inline std::vector<const Row*> Path(const Branch& b, const Row& r) {
  const auto depth = [](const Row* x) { return x->level < 0 ? -x->level : x->level; };
  std::vector<const Row*> path;
  for (const Row& x : b.rows) {
    while (!path.empty() && depth(path.back()) >= depth(&x)) path.pop_back();
    path.push_back(&x);
    if (&x == &r) return path;
  }
  return {};
}

// What opening the panel comes to for a user whose answers `may_run(key)` gives: the
// questions in the order the panel asks them, each with its answer, and the rows it
// shows. The panel's own procedure is asked first, as it is named; when it is
// refused, that is the only question. The rows' keys are asked as the panel stores
// them. (Control security and Alt+F12's question come after the rows.)
struct Question {
  std::string key;
  bool allowed;
};
struct Opening {
  bool opens = false;
  std::vector<Question> asked;
  std::vector<const Row*> shown;
};
template <class MayRun>
Opening Open(MayRun&& may_run) {
  Opening o;
  const auto ask = [&](std::string key) {
    const bool allowed = may_run(std::string_view(key));
    o.asked.push_back({std::move(key), allowed});
    return allowed;
  };
  o.opens = ask(std::string(kPanelProcedure));
  if (!o.opens) return o;
  Walk([&](const Branch& b) { return ask(StoredKey(b.gate)); },
       [&](const Branch&, const Row& r) {
         if (!r.asked || ask(StoredKey(r.key))) o.shown.push_back(&r);
       });
  return o;
}

}  // namespace menu
