/*
 * Turns the rows of a tree list into a flat list of options that can be started, and ranks them
 * against typed text. Rows pass through palette_entries into a PaletteCatalogue, which keeps the
 * entries and an index built from them in the same order, so a hit's option number is also a
 * position in entries(). palette_rows then joins two such catalogues, the options on offer and the
 * refused ones, into what is shown. Its rows point into the catalogues' entries, so they must be
 * dropped before either catalogue takes new ones.
 */
#include "host/common/palette_catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "menu/catalogue.h"
#include "modules/kevo55/store_session.h"
#include "runtime/fixed_text.h"

namespace host {

namespace {

// A leading '?' rules a key out even when a colon follows: "HILN:GENAYUDA" passes, "?Button7" and
// "" do not.
bool names_procedure(const std::string& key) {
  return !key.empty() && key.front() != '?' && key.find(':') != std::string::npos;
}

// The text needs no comparison of its own, because palette_entries makes it the last step of the
// path. A shifted row number counts as a change, since the entries carry it.
bool same_options(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].row != b[i].row || a[i].key != b[i].key || a[i].path != b[i].path) return false;
  }
  return true;
}

}  // namespace

std::string joined_path(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& step : path) {
    if (!out.empty()) out += kPathSeparator;
    out += step;
  }
  return out;
}

std::vector<PaletteEntry> palette_entries(const std::vector<rt::ListRow>& rows) {
  std::vector<PaletteEntry> out;
  // The rows above the current one that it may hang under: (depth, text).
  std::vector<std::pair<int32_t, std::string>> above;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const rt::ListRow& r = rows[i];
    // The sign of a level plays no part in nesting. With rows A (1), B (2) and C (-2), reaching C
    // drops B from the stack and keeps A, so C's path is A, C and not A, B, C.
    const int32_t depth = std::abs(r.level);
    while (!above.empty() && above.back().first >= depth) above.pop_back();
    if (names_procedure(r.key)) {
      PaletteEntry e;
      e.text = r.text;
      for (const auto& step : above) e.path.push_back(step.second);
      e.path.push_back(r.text);
      e.key = r.key;
      e.row = static_cast<int32_t>(i + 1);
      out.push_back(std::move(e));
    }
    // Pushed whether or not the row is an option: group rows give the rows below them their path,
    // and an option may have rows under it too.
    above.emplace_back(depth, r.text);
  }
  return out;
}

std::vector<PaletteEntry> catalogue_options() {
  std::vector<rt::ListRow> rows;
  for (const menu::Branch* b : menu::kBranches) {
    for (const menu::Row& r : b->rows) {
      rt::ListRow row;
      row.text = std::string(r.text);
      row.level = r.level;
      // "?" keeps the row out of the options, yet the row still goes into the list because its
      // text is a step in the paths below it.
      row.key = r.launch == menu::Launch::Nothing ? "?" : menu::StoredKey(r.key);
      rows.push_back(std::move(row));
    }
  }
  std::vector<PaletteEntry> out = palette_entries(rows);
  // The positions just counted belong to the temporary list above, not to a tree list, so they are
  // cleared.
  for (PaletteEntry& e : out) e.row = 0;
  return out;
}

bool PaletteCatalogue::update(const std::vector<rt::ListRow>& rows) {
  std::vector<PaletteEntry> now = palette_entries(rows);
  // built_ makes the first call build even when there are no options, where the comparison of two
  // empty lists alone would skip it.
  if (built_ && same_options(now, entries_)) return false;
  entries_ = std::move(now);
  build();
  return true;
}

void PaletteCatalogue::set_entries(std::vector<PaletteEntry> entries) {
  entries_ = std::move(entries);
  build();
}

void PaletteCatalogue::set_aliases(Aliases aliases) {
  if (aliases == aliases_) return;
  aliases_ = std::move(aliases);
  build();
}

void PaletteCatalogue::build() {
  std::vector<cl::MenuOption> options;
  options.reserve(entries_.size());
  // One option for each entry, none skipped: rank and palette_rows use the index's option numbers
  // directly as positions in entries_.
  for (const PaletteEntry& e : entries_) {
    cl::MenuOption o{e.text, e.key, {}};
    // The lookup is by upper-case key, so an alias stored under a key in mixed case is never
    // found.
    if (auto it = aliases_.find(rt::upper(e.key)); it != aliases_.end()) o.aliases = it->second;
    options.push_back(std::move(o));
  }
  index_ = cl::OptionIndex(std::move(options));
  built_ = true;
}

std::vector<std::size_t> PaletteCatalogue::rank(const std::string& query, std::size_t limit,
                                                const std::vector<std::string>& favoured) const {
  std::vector<std::size_t> out;
  for (const cl::OptionIndex::Hit& h : index_.rank(query, limit, favoured)) out.push_back(h.option);
  return out;
}

bool marked(const std::vector<std::string>& keys, const std::string& key) {
  // Only `key` is folded to upper case here; the caller must have done so for `keys`, as
  // palette_rows does with the favourites.
  return std::find(keys.begin(), keys.end(), rt::upper(key)) != keys.end();
}

std::vector<PaletteRow> palette_rows(const PaletteCatalogue& offered,
                                     const PaletteCatalogue& refused, const std::string& query,
                                     const PaletteMarks& marks, std::size_t limit) {
  std::vector<std::string> pinned;
  for (const std::string& key : marks.favourites) pinned.push_back(rt::upper(key));
  std::vector<std::string> first = marks.favourites;
  first.insert(first.end(), marks.recents.begin(), marks.recents.end());
  const auto hits = offered.index().rank(query, limit, first);
  const PaletteEntry* best_refused = nullptr;
  if (refused.index().size() > 0) {
    // A lower tier is a better match. The refused option needs Initials or better and must at
    // least equal the first offered hit; with no offered hit, the first condition is enough.
    const auto best = refused.index().rank(query, 1);
    // Only a match as good as initials: a refused option never comes up by a few
    // scattered letters.
    if (!best.empty() && best[0].tier <= cl::OptionIndex::Tier::Initials &&
        (hits.empty() || best[0].tier <= hits[0].tier))
      best_refused = &refused.entries()[best[0].option];
  }
  // The refused row takes the place of the last hit: with a limit of 10, at most 9 offered options
  // are kept. The test for a limit above 0 stops the unsigned subtraction from wrapping.
  const std::size_t room = best_refused != nullptr && limit > 0 ? limit - 1 : limit;
  std::vector<PaletteRow> rows;
  for (std::size_t n = 0; n < hits.size() && n < room; ++n) {
    const PaletteEntry& e = offered.entries()[hits[n].option];
    rows.push_back({&e, marked(pinned, e.key)});
  }
  if (best_refused != nullptr) rows.push_back({best_refused, false});
  return rows;
}

std::map<std::string, std::vector<std::string>> store_aliases() {
  std::map<std::string, std::vector<std::string>> aliases;
  for (const sec::OptionAlias& a : Kevo55::store::option_aliases())
    aliases[rt::upper(a.procedure)].push_back(a.words);
  return aliases;
}

std::vector<PaletteEntry> refused_options(const std::vector<PaletteEntry>& offered) {
  std::vector<PaletteEntry> refused;
  if (!Kevo55::store::shows_refused()) return refused;
  for (PaletteEntry& e : catalogue_options()) {
    const bool in_panel = std::any_of(offered.begin(), offered.end(),
                                      [&e](const PaletteEntry& o) { return o.key == e.key; });
    if (in_panel) continue;
    // An option missing from the panel is not necessarily refused. An empty reason means the user
    // may run it, and it is then left out here.
    e.refused = Kevo55::store::refusal_reason(e.key);
    if (!e.refused.empty()) refused.push_back(std::move(e));
  }
  return refused;
}

}  // namespace host
