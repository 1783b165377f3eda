// Fuzzy text matching with numbered options.
//   option 1 (IgnoreCase): 1 = fold case before matching
//   option 2 (WordOnly):   1 = the pattern must match whole words
// Match() scores 0 (no match) to 100 (equal).
#pragma once

#include <cstdint>
#include <string>

namespace cl {

class FuzzyClass {
 public:
  static constexpr uint8_t IgnoreCase = 1;
  static constexpr uint8_t WordOnly = 2;

  void Init();
  void Kill();
  bool initialised() const { return initialised_; }
  void SetOption(uint8_t option, uint8_t value);
  uint8_t option(uint8_t option) const;
  int32_t Match(const std::string& text, const std::string& pattern) const;

 private:
  bool initialised_ = false;
  uint8_t ignore_case_ = 0;
  uint8_t word_only_ = 0;
};

}  // namespace cl
