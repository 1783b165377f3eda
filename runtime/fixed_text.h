// Fixed-length texts, the way the window runtime stores every text field.
//
// FString<N> holds exactly N characters: assignment copies at most N of them and
// fills the rest with spaces; there is no terminator. CString<N> is N bytes that end
// at the first NUL, so it holds at most N-1 characters. Neither ever overflows:
// every copy into one is bounded by its width.
//
// Comparisons in this system work on clipped text (trailing spaces removed) and
// usually on upper-cased text as well; clip(), upper() and same_text() say so in
// one place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rt {

// Trailing spaces removed; leading spaces are part of the text.
constexpr std::string_view clip(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// ASCII upper case; bytes outside a-z pass through unchanged.
inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// First position (counted from 1) at which `needle` occurs in `hay`, looking from
// position `start` in steps of `step`; 0 when it does not occur. An empty needle
// occurs nowhere.
inline int32_t instring(std::string_view needle, std::string_view hay, int32_t step = 1,
                        int32_t start = 1) {
  if (needle.empty() || step < 1 || start < 1) return 0;
  for (std::size_t pos = static_cast<std::size_t>(start - 1); pos + needle.size() <= hay.size();
       pos += static_cast<std::size_t>(step)) {
    if (hay.compare(pos, needle.size(), needle) == 0) return static_cast<int32_t>(pos + 1);
  }
  return 0;
}

// Whole-text equality after clipping both sides.
constexpr bool same_text(std::string_view a, std::string_view b) { return clip(a) == clip(b); }

// Whole-text equality after clipping and folding both sides to upper case.
inline bool same_text_nocase(std::string_view a, std::string_view b) {
  return upper(clip(a)) == upper(clip(b));
}

// Writes a whole number through a numeric picture: "@n03" is zero-filled, three
// wide ("001"); "@n3" is space-filled. A number wider than the picture is written
// whole rather than cut, so no digit is ever lost silently.
std::string format_number(int64_t value, std::string_view picture);

template <std::size_t N>
struct FString {
  static_assert(N > 0);
  char data[N];

  FString() { std::memset(data, ' ', N); }
  FString(std::string_view s) { assign(s); }  // NOLINT: assignment from text is the point
  FString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  void assign(std::string_view s) {
    const std::size_t n = std::min(s.size(), N);
    std::memcpy(data, s.data(), n);
    std::memset(data + n, ' ', N - n);
  }
  void clear() { std::memset(data, ' ', N); }

  static constexpr std::size_t width = N;
  std::string_view view() const { return {data, N}; }
  std::string_view clipped() const { return clip(view()); }
  std::string str() const { return std::string(clipped()); }
  char& operator[](std::size_t i) { return data[i]; }
  char operator[](std::size_t i) const { return data[i]; }
};

template <std::size_t N>
struct CString {
  static_assert(N > 0);
  char data[N];

  CString() { std::memset(data, 0, N); }
  CString(std::string_view s) { assign(s); }  // NOLINT
  CString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  void assign(std::string_view s) {
    // A NUL inside the source ends the text there, as it would when read back.
    const std::size_t upto = std::min(s.find('\0'), s.size());
    const std::size_t n = std::min(upto, N - 1);
    std::memcpy(data, s.data(), n);
    std::memset(data + n, 0, N - n);
  }
  void clear() { std::memset(data, 0, N); }

  static constexpr std::size_t width = N;
  std::string_view view() const { return {data, ::strnlen(data, N)}; }
  std::string_view clipped() const { return clip(view()); }
  std::string str() const { return std::string(view()); }
};

}  // namespace rt
