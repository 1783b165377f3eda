#include "classlib/option_index.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "classlib/search_fold.h"
#include "runtime/fixed_text.h"

namespace cl {

namespace {

bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

std::string joined(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += between;
    out += w;
  }
  return out;
}

bool begins(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

std::size_t common_start(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Every query word begins a different word of the text. Returns the penalty (words of
// the text left unmatched, and 8 more when the matched ones are out of order), or -1.
// `order` lists the query words longest first: they are the pickier ones, so a short
// word does not take the only text word a long one could begin.
int32_t words_match(const std::vector<std::string>& query, const std::vector<std::size_t>& order,
                    const std::vector<std::string>& words) {
  constexpr std::size_t kMost = 64;  // words of one text that a query is held against
  if (query.empty() || query.size() > words.size() || words.size() > kMost) return -1;
  uint64_t used = 0;
  std::array<std::size_t, kMost> at{};
  for (const std::size_t q : order) {
    bool placed = false;
    for (std::size_t w = 0; w < words.size() && !placed; ++w) {
      if ((used & (uint64_t{1} << w)) == 0 && begins(words[w], query[q])) {
        used |= uint64_t{1} << w;
        at[q] = w;
        placed = true;
      }
    }
    if (!placed) return -1;
  }
  const bool in_order =
      std::is_sorted(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(query.size()));
  return static_cast<int32_t>(words.size() - query.size()) + (in_order ? 0 : 8);
}

// The compact query as beginnings of the text's words, in order, each word used at
// most once and words passed over allowed. The least number of words passed over, or -1.
int32_t initials_match(std::string_view compact, const std::vector<std::string>& words) {
  const std::size_t n = words.size();
  const std::size_t m = compact.size();
  if (m == 0 || n == 0) return -1;
  constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
  // best[pos * (n + 1) + j]: fewest words passed over to match compact[pos..] with
  // words j.. ; filled from the end.
  std::vector<int32_t> best((m + 1) * (n + 1), kNone);
  for (std::size_t j = 0; j <= n; ++j) best[m * (n + 1) + j] = 0;
  for (std::size_t pos = m; pos-- > 0;) {
    for (std::size_t j = n; j-- > 0;) {
      int32_t here = kNone;
      for (std::size_t k = j; k < n; ++k) {
        const std::size_t run = common_start(compact.substr(pos), words[k]);
        for (std::size_t len = 1; len <= run; ++len) {
          const int32_t rest = best[(pos + len) * (n + 1) + k + 1];
          if (rest != kNone) here = std::min(here, static_cast<int32_t>(k - j) + rest);
        }
      }
      best[pos * (n + 1) + j] = here;
    }
  }
  const int32_t found = best[0];
  return found == kNone ? -1 : found;
}

// Every query word inside the text; the position of the first, or -1.
int32_t contains_match(const std::vector<std::string>& query, const std::string& whole) {
  if (query.empty()) return -1;
  std::size_t first = std::string::npos;
  for (const std::string& q : query) {
    const std::size_t at = whole.find(q);
    if (at == std::string::npos) return -1;
    first = std::min(first, at);
  }
  return static_cast<int32_t>(first);
}

// The compact query's characters in the text in order (spaces of the text skipped);
// the letters passed over between the first and the last, or -1.
int32_t scattered_match(std::string_view compact, const std::string& whole) {
  if (compact.empty()) return -1;
  std::size_t q = 0;
  std::size_t start = std::string::npos;
  std::size_t end = 0;
  for (std::size_t i = 0; i < whole.size() && q < compact.size(); ++i) {
    if (whole[i] == compact[q]) {
      if (start == std::string::npos) start = i;
      end = i;
      ++q;
    }
  }
  if (q < compact.size()) return -1;
  return static_cast<int32_t>(end - start + 1 - compact.size());
}

}  // namespace

std::vector<std::string> SearchWords(std::string_view folded) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : folded) {
    if (word_byte(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

OptionIndex::OptionIndex(std::vector<MenuOption> options) : options_(std::move(options)) {
  entries_.reserve(options_.size());
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const MenuOption& o = options_[i];
    Entry e;
    auto add = [&e](std::string_view text) {
      Phrase p;
      p.words = SearchWords(SearchFold(text));
      if (p.words.empty()) return;
      p.whole = joined(p.words, " ");
      e.phrases.push_back(std::move(p));
    };
    add(o.text);
    e.length = e.phrases.empty() ? 0 : e.phrases.front().whole.size();
    for (const std::string& alias : o.aliases) add(alias);
    entries_.push_back(std::move(e));
    by_key_.emplace(rt::upper(o.key), i);  // the first of two options with one key wins
  }
}

std::size_t OptionIndex::find(std::string_view key) const {
  auto it = by_key_.find(rt::upper(key));
  return it == by_key_.end() ? options_.size() : it->second;
}

OptionIndex::Hit OptionIndex::score(std::size_t option, const std::string& whole,
                                    const std::vector<std::string>& words,
                                    const std::vector<std::size_t>& order,
                                    const std::string& compact) const {
  Hit best{option, Tier::None, 0};
  auto offer = [&best](Tier tier, int32_t penalty) {
    if (std::tie(tier, penalty) < std::tie(best.tier, best.penalty)) {
      best.tier = tier;
      best.penalty = penalty;
    }
  };
  for (const Phrase& p : entries_[option].phrases) {
    if (p.whole == whole) {
      offer(Tier::Exact, 0);
      break;
    }
    if (begins(p.whole, whole)) {
      offer(Tier::Prefix, 0);
      continue;
    }
    if (best.tier <= Tier::Words) continue;
    if (const int32_t w = words_match(words, order, p.words); w >= 0) {
      offer(Tier::Words, w);
      continue;
    }
    // Initials are letters of the text in order, so a text whose letters are not
    // there in order is passed over without the costlier walk.
    const int32_t scattered = scattered_match(compact, p.whole);
    if (best.tier > Tier::Initials && scattered >= 0) {
      if (const int32_t i = initials_match(compact, p.words); i >= 0) {
        offer(Tier::Initials, i);
        continue;
      }
    }
    if (best.tier <= Tier::Contains) continue;
    if (const int32_t c = contains_match(words, p.whole); c >= 0) {
      offer(Tier::Contains, c);
      continue;
    }
    if (scattered >= 0) offer(Tier::Scattered, scattered);
  }
  return best;
}

std::vector<OptionIndex::Hit> OptionIndex::rank(std::string_view query, std::size_t limit,
                                                const std::vector<std::string>& favoured) const {
  std::vector<Hit> out;
  if (limit == 0) return out;
  // Where each option stands among the favoured; unfavoured ones after all of them.
  const auto unfavoured = static_cast<int32_t>(favoured.size());
  std::vector<std::size_t> favoured_options;
  for (const std::string& key : favoured) {
    const std::size_t i = find(key);
    if (i < options_.size() &&
        std::find(favoured_options.begin(), favoured_options.end(), i) == favoured_options.end())
      favoured_options.push_back(i);
  }
  auto standing = [&](std::size_t option) {
    const auto it = std::find(favoured_options.begin(), favoured_options.end(), option);
    return it == favoured_options.end() ? unfavoured
                                        : static_cast<int32_t>(it - favoured_options.begin());
  };

  const std::vector<std::string> words = SearchWords(SearchFold(query));
  if (words.empty()) {
    for (const std::size_t i : favoured_options) {
      if (out.size() == limit) return out;
      out.push_back({i, Tier::None, 0});
    }
    for (std::size_t i = 0; i < options_.size() && out.size() < limit; ++i) {
      if (std::find(favoured_options.begin(), favoured_options.end(), i) == favoured_options.end())
        out.push_back({i, Tier::None, 0});
    }
    return out;
  }

  const std::string whole = joined(words, " ");
  const std::string compact = joined(words, "");
  std::vector<std::size_t> order(words.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&words](std::size_t a, std::size_t b) {
    return words[a].size() > words[b].size();
  });
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const Hit h = score(i, whole, words, order, compact);
    if (h.tier != Tier::None) hits.push_back(h);
  }
  // Favoured standing is looked up only for the hits that are compared.
  auto key = [&](const Hit& h) {
    return std::make_tuple(h.tier, h.penalty, favoured_options.empty() ? 0 : standing(h.option),
                           entries_[h.option].length, h.option);
  };
  const std::size_t n = std::min(limit, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(),
                    [&](const Hit& a, const Hit& b) { return key(a) < key(b); });
  hits.resize(n);
  return hits;
}

}  // namespace cl
