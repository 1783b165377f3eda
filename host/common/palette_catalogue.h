// What the keyboard palette offers: the panel's options, as its tree list shows them,
// ranked by what the user types. Both hosts use it, the desktop under its palette's
// field and the scripted host under its palette commands.
//
// An option is a row whose key names a procedure, "Module:Procedure": the rows that
// start or call something when accepted. Roots and group rows are where options sit,
// not options; they give each option its path. The index is built again only when the
// rows' texts or keys change (a new sign-in, another catalogue), never when a node is
// opened or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classlib/option_index.h"
#include "runtime/window.h"

namespace host {

struct PaletteEntry {
  std::string text;               // the row's text
  std::vector<std::string> path;  // the texts from the branch's root down to the row itself
  std::string key;                // the procedure key, as the row carries it
  std::string shortcut;           // a key that starts it directly, when it has one
  int32_t row = 0;                // its position in the tree list, from 1; 0: not in it
  std::string refused;            // why the user may not run it; "" for one they may
};

// The separator of a path as shown: " › ", in UTF-8.
inline constexpr const char* kPathSeparator = " \xE2\x80\xBA ";
std::string joined_path(const std::vector<std::string>& path);

// The options among a tree list's rows, in their order.
std::vector<PaletteEntry> palette_entries(const std::vector<rt::ListRow>& rows);
// Every option of the catalogue, whoever may run it, with its path as the whole tree
// has it; none of them is a row of a tree list (row 0).
std::vector<PaletteEntry> catalogue_options();

// The user's own marks, as the palette reads them at each ranking: option keys.
struct PaletteMarks {
  std::vector<std::string> favourites;  // in the order pinned
  std::vector<std::string> recents;     // the latest first
};

class PaletteCatalogue;

// One row the palette shows.
struct PaletteRow {
  const PaletteEntry* entry = nullptr;  // in one of the two catalogues given
  bool pinned = false;
};

// What the palette shows for `query`: at most `limit` of the options the user may run,
// best first (with nothing typed the pinned ones, then the recent ones), and, when the
// best match among `refused` matches as well as the best of those (what the user looked
// for may be exactly what they may not run), that one last. Both hosts show this.
std::vector<PaletteRow> palette_rows(const PaletteCatalogue& offered,
                                     const PaletteCatalogue& refused, const std::string& query,
                                     const PaletteMarks& marks, std::size_t limit);

// The catalogue's options that `offered` (the panel's) leaves out and the signed-in
// user may not run, each with the reason, where the application lets the palette show
// them; none otherwise.
std::vector<PaletteEntry> refused_options(const std::vector<PaletteEntry>& offered);

// The words the application's administrator gave its options, by key (upper case).
std::map<std::string, std::vector<std::string>> store_aliases();

// Whether `key` is among `keys` (upper-case keys, as the store keeps marks).
bool marked(const std::vector<std::string>& keys, const std::string& key);

class PaletteCatalogue {
 public:
  // Extra words for options, by key (upper case).
  using Aliases = std::map<std::string, std::vector<std::string>>;

  // Takes the tree list's rows as they are now; true when the options changed and the
  // index was built again.
  bool update(const std::vector<rt::ListRow>& rows);
  // Takes options made elsewhere (a synthetic menu, say); always builds the index.
  void set_entries(std::vector<PaletteEntry> entries);
  // The words an administrator gave; the index is built again when they differ.
  void set_aliases(Aliases aliases);

  const std::vector<PaletteEntry>& entries() const { return entries_; }
  const cl::OptionIndex& index() const { return index_; }
  // Positions in entries(), best first, at most `limit`.
  std::vector<std::size_t> rank(const std::string& query, std::size_t limit,
                                const std::vector<std::string>& favoured = {}) const;

 private:
  void build();

  std::vector<PaletteEntry> entries_;
  Aliases aliases_;
  cl::OptionIndex index_;
  bool built_ = false;
};

}  // namespace host
