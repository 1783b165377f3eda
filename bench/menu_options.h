// Menus for the palette's benchmarks: the catalogue's own options, and a synthetic
// menu of any size made of the words such menus use, the same for a given size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "classlib/option_index.h"

namespace bench_menu {

inline std::vector<cl::MenuOption> catalogue() {
  return {
      {"Modulo de Administracion", "JORAP:TREEAPP", {}},
      {"Calificacion de Factores", "PELUN:BRWANSF", {}},
      {"Analisis", "PELUN:WINANALISIS", {}},
      {"De Preparacion", "PELUN:SLCANS", {}},
      {"De Calificacion", "PELUN:SLCANSF", {}},
      {"Empleados", "FESH:SLCEMP", {}},
      {"Preparacion del Analisis", "PELUN:BRWANS", {"nómina salarios"}},
      {"Factores Integrales", "PELUN:BRWLMT", {}},
      {"Oficios", "BRASK:BRWOFI", {}},
      {"Niveles", "BRASK:BRWOFN", {}},
      {"Ayuda", "ZEFRA:FRAME", {}},
      {"Registro", "HILN:BRWTHY", {}},
      {"Buscar Ayuda sobre...", "HILN:TREEAYUDA", {}},
      {"Generar Ayuda sobre...", "HILN:GENAYUDA", {}},
  };
}

// `count` options of two to four words each; every tenth has an alias.
inline std::vector<cl::MenuOption> synthetic(std::size_t count) {
  static const char* const words[] = {
      "Preparacion", "del",      "Analisis",   "Calificacion", "de",        "Factores",
      "Integrales",  "Oficios",  "Niveles",    "Empleados",    "Registro",  "Consultas",
      "Informes",    "Nomina",   "Salarios",   "Puestos",      "Bandas",    "Encuesta",
      "Mercado",     "Ajuste",   "Tabulador",  "Categorias",   "Areas",     "Departamentos",
      "Beneficios",  "Bonos",    "Incentivos", "Evaluacion",   "Desempeño", "Historico",
      "Resumen",     "Detalle",  "Anual",      "Mensual",      "Por",       "Empresa",
      "Sucursal",    "Zona",     "Grado",      "Paso",         "Curva",     "Politica",
      "Revision",    "Aumentos", "Simulacion", "Presupuesto",  "Costos",    "Cargos"};
  constexpr std::size_t n = sizeof(words) / sizeof(words[0]);
  std::vector<cl::MenuOption> out;
  out.reserve(count);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; i < count; ++i) {
    cl::MenuOption o;
    const std::size_t length = 2 + next() % 3;
    for (std::size_t w = 0; w < length; ++w) {
      if (w != 0) o.text += ' ';
      o.text += words[next() % n];
    }
    o.key = "MOD" + std::to_string(i % 9) + ":PROC" + std::to_string(i);
    if (i % 10 == 0) o.aliases.push_back(std::string(words[next() % n]) + " " + words[next() % n]);
    out.push_back(std::move(o));
  }
  return out;
}

// What a user types, one keystroke at a time: every prefix of these queries.
inline std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (const std::string q : {"preparacion del analisis", "pda", "analisis prep", "nomina",
                              "factores int", "ofic", "xq"}) {
    for (std::size_t i = 1; i <= q.size(); ++i) out.push_back(q.substr(0, i));
  }
  return out;
}

}  // namespace bench_menu
