// Ranking the options of a menu by what the user types, for a keyboard palette.
//
// The index is built once from the options (texts folded as the search folds them,
// split into words, their initials taken) and then answers every keystroke without
// touching a text again. A query matches an option's text or any of its aliases,
// whichever matches best, in these tiers, best first:
//   Exact     the whole text, equal (words compared, spacing ignored)
//   Prefix    the text begins with the query
//   Words     every word typed begins a different word of the text, in any order
//   Initials  the query, spaces ignored, is made of beginnings of the text's words
//             in order ("pda", "prepanal" for "Preparacion del Analisis")
//   Contains  every word typed occurs inside the text
//   Scattered the query's letters occur in the text in order
// Within a tier: fewer words passed over or out of order first, then the options
// the caller favours (recent, pinned), then shorter texts, then catalogue order.
//
// FuzzyClass does not serve here: its Match scores one pair of texts at a time by
// their longest common subsequence, decoding both on every call, so it has no index
// to build once, gives words typed out of order a poor score, and knows neither the
// beginnings of words nor initials. It keeps its own contract for its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cl {

struct MenuOption {
  std::string text;                  // as the user sees it
  std::string key;                   // what recents, favourites and aliases name it by
  std::vector<std::string> aliases;  // extra words, each matched as a text of its own
};

class OptionIndex {
 public:
  enum class Tier : uint8_t { Exact, Prefix, Words, Initials, Contains, Scattered, None };

  struct Hit {
    std::size_t option = 0;  // position in the options given
    Tier tier = Tier::None;
    int32_t penalty = 0;  // within the tier: lower is better
  };

  OptionIndex() = default;
  explicit OptionIndex(std::vector<MenuOption> options);

  std::size_t size() const { return options_.size(); }
  const MenuOption& option(std::size_t i) const { return options_[i]; }
  // The option with this key (compared case-blind); size() when none.
  std::size_t find(std::string_view key) const;

  // Up to `limit` options that match `query`, best first. `favoured` are keys in the
  // caller's order of preference (pinned, then recent, say): with an empty query they
  // come first in that order, each once, followed by the rest in catalogue order; with
  // a query they only break ties within a tier. Unknown keys are passed over.
  std::vector<Hit> rank(std::string_view query, std::size_t limit,
                        const std::vector<std::string>& favoured = {}) const;

 private:
  struct Phrase {
    std::string whole;  // folded, words joined by one space
    std::vector<std::string> words;
  };
  struct Entry {
    std::vector<Phrase> phrases;  // the text, then each alias
    std::size_t length = 0;       // of the folded text
  };

  Hit score(std::size_t option, const std::string& whole, const std::vector<std::string>& words,
            const std::vector<std::size_t>& order, const std::string& compact) const;

  std::vector<MenuOption> options_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_key_;  // upper-cased key -> option
};

// A text's words after folding: runs of letters and digits (any byte of a multi-byte
// character counts as a letter).
std::vector<std::string> SearchWords(std::string_view folded);

}  // namespace cl
