#include "classlib/fuzzy_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct MatchCase {
  const char* text;
  const char* pattern;
  uint8_t ignore_case;
  uint8_t word_only;
  int32_t low, high;  // the score lies in [low, high]
};

TEST(FuzzyClass, MatchScoresByOption) {
  const std::vector<MatchCase> cases = {
      {"Consultas", "Consultas", 0, 0, 100, 100},
      {"", "", 0, 0, 100, 100},
      {"Consultas", "CONSULTAS", 0, 0, 1, 99},  // case counts unless folded
      {"Consultas", "CONSULTAS", 1, 0, 100, 100},
      {"Análisis", "ANÁLISIS", 1, 0, 100, 100},  // folding is not only ASCII
      {"Consultas", "", 0, 0, 0, 0},
      {"", "Consultas", 0, 0, 0, 0},
      {"abc", "xyz", 0, 0, 0, 0},  // nothing in common
      {"Preparacion del Analisis", "Analisis", 0, 0, 40, 99},
      {"Preparacion del Analisis", "analisis", 1, 1, 40, 99},  // a whole word
      {"Preparacion del Analisis", "Anal", 0, 1, 0, 0},        // only part of a word
      {"Preparacion del Analisis", "del Analisis", 0, 1, 50, 99},
      {"Preparacion del Analisis", "Analisis Preparacion", 0, 1, 1, 99},  // order free
      {"Preparacion del Analisis", "Analisis de", 0, 1, 0, 0},  // "de" is not a word there
      {"Preparacion del Analisis", "...", 0, 1, 0, 0},          // no words at all
  };
  for (const MatchCase& c : cases) {
    cl::FuzzyClass fuzzy;
    fuzzy.Init();
    fuzzy.SetOption(cl::FuzzyClass::IgnoreCase, c.ignore_case);
    fuzzy.SetOption(cl::FuzzyClass::WordOnly, c.word_only);
    const int32_t score = fuzzy.Match(c.text, c.pattern);
    EXPECT_GE(score, c.low) << c.text << " ~ " << c.pattern;
    EXPECT_LE(score, c.high) << c.text << " ~ " << c.pattern;
  }
}

TEST(FuzzyClass, CloserTextsScoreHigher) {
  cl::FuzzyClass fuzzy;
  fuzzy.Init();
  fuzzy.SetOption(cl::FuzzyClass::IgnoreCase, 1);
  const int32_t near = fuzzy.Match("Empleados", "Empleado");
  const int32_t farther = fuzzy.Match("Empleados por Nivel", "Empleado");
  const int32_t unrelated = fuzzy.Match("Factores", "Empleado");
  EXPECT_GT(near, farther);
  EXPECT_GT(farther, unrelated);
  EXPECT_LT(near, 100);
}

TEST(FuzzyClass, OptionsAreKeptByNumber) {
  cl::FuzzyClass fuzzy;
  fuzzy.Init();
  EXPECT_TRUE(fuzzy.initialised());
  fuzzy.SetOption(cl::FuzzyClass::IgnoreCase, 1);
  fuzzy.SetOption(cl::FuzzyClass::WordOnly, 0);
  fuzzy.SetOption(9, 1);  // unknown options are ignored
  EXPECT_EQ(fuzzy.option(cl::FuzzyClass::IgnoreCase), 1);
  EXPECT_EQ(fuzzy.option(cl::FuzzyClass::WordOnly), 0);
  EXPECT_EQ(fuzzy.option(9), 0);
  fuzzy.Kill();
  EXPECT_FALSE(fuzzy.initialised());
}

// Bytes that are not UTF-8 and very long texts are scored, never rejected or hung on.
TEST(FuzzyClass, OddInputIsStillScored) {
  cl::FuzzyClass fuzzy;
  fuzzy.Init();
  EXPECT_EQ(fuzzy.Match("An\xe1lisis", "An\xe1lisis"), 100);
  EXPECT_GT(fuzzy.Match("An\xe1lisis", "Analisis"), 50);
  const std::string long_text(100000, 'a');
  EXPECT_EQ(fuzzy.Match(long_text, long_text), 100);
  const int32_t score = fuzzy.Match(long_text, std::string(99999, 'a') + "b");
  EXPECT_GE(score, 0);
  EXPECT_LE(score, 99);
}

}  // namespace
