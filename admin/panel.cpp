/*
 * Replays the questions the panel puts to security against a fixed table of rows. Open() walks
 * that table in display order, passes each key to the caller's callback, and records every answer
 * beside the rows that survive. The other functions read the same constant tables, so the views
 * and row pointers handed out stay valid for the whole run.
 */
#include "admin/panel.h"

#include <array>

#include "security/decisions.h"
#include "security/names.h"

namespace admin::panel {

namespace {

constexpr std::string_view kAdminGate = "JORAP";

// Order matters: it is both the display order and the order of the questions. Fewer entries than
// the declared size would compile and leave blank rows at the end.
constexpr std::array<Row, 21> kRows{{
    {"Administracion", 1, "JORAP", true, kAdminGate},
    {"Modulo de Administracion", 2, "JORAP:TREEAPP", true, kAdminGate},
    {"Corvena", -1, "?ANALISIS", false, {}},
    {"Transacciones", 2, "?TRANSACCIONESANALISIS", false, {}},
    {"Calificacion de Factores", 3, "PELUN:BRWANSF", false, {}},
    {"Analisis", 3, "PELUN:WINANALISIS", false, {}},
    {"Consultas", 2, "?CONSULTAS", false, {}},
    {"De Preparacion", 3, "PELUN:SLCANS", false, {}},
    {"De Calificacion", 3, "PELUN:SLCANSF", false, {}},
    {"Empleados", 3, "FESH:SLCEMP", false, {}},
    {"Informes", 2, "?INFORMES", false, {}},
    {"Registro", 2, "?REGISTRO", false, {}},
    {"Preparacion del Analisis", 3, "PELUN:BRWANS", false, {}},
    {"Factores Integrales", 3, "PELUN:BRWLMT", false, {}},
    {"Oficios", 3, "BRASK:BRWOFI", false, {}},
    {"Niveles", 3, "BRASK:BRWOFN", false, {}},
    {"Ayuda", 2, "ZEFRA:FRAME", false, {}},
    {"Ayuda", -1, "AYUDASDELSISTEMA", true, {}},
    {"Registro", 2, "HILN:BRWTHY", true, {}},
    {"Buscar Ayuda sobre...", 2, "HILN:TREEAYUDA", true, {}},
    {"Generar Ayuda sobre...", 2, "HILN:GENAYUDA", true, {}},
}};

constexpr std::array<std::string_view, 5> kSecuredControls{"?Button1", "?loc:find", "?Button7",
                                                           "?Button4", "?Button8"};

}  // namespace

Opening Open(const std::function<bool(std::string_view key)>& may_run) {
  Opening o;
  const auto ask = [&](std::string_view key) {
    const bool allowed = may_run(key);
    o.asked.push_back({key, allowed});
    return allowed;
  };
  o.opens = ask(kProcedure);
  if (!o.opens) return o;
  std::string_view gate_asked;
  bool gate_open = true;
  for (const Row& row : kRows) {
    // The answer is kept until a different gate turns up, so rows sharing a gate cost one
    // question.
    if (!row.gate.empty() && row.gate != gate_asked) {
      gate_asked = row.gate;
      gate_open = ask(row.gate);
    }
    if (!row.gate.empty() && !gate_open) continue;
    // A row's own key is asked even when it equals its gate: with everything allowed, the
    // questions begin Ordav:TreeApp, JORAP, JORAP, JORAP:TREEAPP.
    if (!row.asked || ask(row.key)) o.shown.push_back(&row);
  }
  return o;
}

std::span<const Row> Rows() { return kRows; }

bool StartsProcedure(const Row& row) {
  // Keys without a colon, such as JORAP, count as groups even though they lack the question mark.
  return !row.key.starts_with('?') && row.key.find(':') != std::string_view::npos &&
         row.key != "ZEFRA:FRAME";
}

bool KnownPattern(std::string_view pattern) {
  const auto matches = [&](std::string_view key) {
    // Only the key is normalised here; the pattern is passed on as given.
    return sec::pattern_matches(pattern, sec::name_key(key));
  };
  if (matches(kProcedure) || matches(kDefineSecurity) || matches(kUserDefined)) return true;
  // Gates are not tried separately: the one in use is also the first row's key.
  for (const Row& row : kRows) {
    if (matches(row.key)) return true;
  }
  return false;
}
std::span<const std::string_view> SecuredControls() { return kSecuredControls; }

}  // namespace admin::panel
