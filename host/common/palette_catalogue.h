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
