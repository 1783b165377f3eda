#include "classlib/fuzzy_class.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace cl {
namespace {

using Text = std::vector<gunichar>;

// Texts longer than this are scored on their beginning: the score costs the
// product of the two lengths, and a find text may be of any length.
constexpr std::size_t kScoredLength = 4096;

// Code points of `s`. Bytes that are not UTF-8 (texts of older files come in
// Latin-1) count one character each, so nothing is dropped from the comparison.
Text decode(std::string_view s, bool fold) {
  Text out;
  out.reserve(s.size());
  const char* p = s.data();
  const char* const end = s.data() + s.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      c = static_cast<unsigned char>(*p);
      ++p;
    } else {
      p = g_utf8_next_char(p);
    }
    out.push_back(fold ? g_unichar_tolower(c) : c);
  }
  return out;
}

std::vector<Text> words(const Text& text) {
  std::vector<Text> out;
  Text word;
  for (const gunichar c : text) {
    if (g_unichar_isalnum(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::size_t longest_common_subsequence(const Text& a, const Text& b) {
  const std::size_t n = std::min(a.size(), kScoredLength);
  const std::size_t m = std::min(b.size(), kScoredLength);
  std::vector<std::size_t> previous(m + 1, 0), current(m + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      current[j] =
          a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  return previous[m];
}

}  // namespace

void FuzzyClass::Init() {
  initialised_ = true;
  ignore_case_ = 0;
  word_only_ = 0;
}

void FuzzyClass::Kill() { initialised_ = false; }

void FuzzyClass::SetOption(uint8_t which, uint8_t value) {
  if (which == IgnoreCase)
    ignore_case_ = value;
  else if (which == WordOnly)
    word_only_ = value;
}

uint8_t FuzzyClass::option(uint8_t which) const {
  if (which == IgnoreCase) return ignore_case_;
  if (which == WordOnly) return word_only_;
  return 0;
}

// 100 for equal texts. Otherwise the share of characters the two have in common,
// in order (twice the longest common subsequence over both lengths), scaled to
// 0..99, so that only equality scores 100. With WordOnly every word of the pattern
// must also be a word of the text, or the texts do not match at all.
int32_t FuzzyClass::Match(const std::string& text, const std::string& pattern) const {
  const bool fold = ignore_case_ != 0;
  const Text t = decode(text, fold);
  const Text p = decode(pattern, fold);
  if (t == p) return 100;
  if (t.empty() || p.empty()) return 0;

  if (word_only_ != 0) {
    const std::vector<Text> text_words = words(t);
    const std::vector<Text> pattern_words = words(p);
    if (pattern_words.empty()) return 0;
    for (const Text& w : pattern_words) {
      if (std::find(text_words.begin(), text_words.end(), w) == text_words.end()) return 0;
    }
  }

  const std::size_t common = longest_common_subsequence(t, p);
  const std::size_t total = std::min(t.size(), kScoredLength) + std::min(p.size(), kScoredLength);
  const std::size_t score = 2 * common * 99 / total;
  return static_cast<int32_t>(std::min<std::size_t>(score, 99));
}

}  // namespace cl
