#include "classlib/translator_class.h"

#include <gtest/gtest.h>

namespace {

TEST(TranslatorClass, UnknownTextsPassThroughAndAddedOnesReplace) {
  cl::TranslatorClass translator;
  translator.Init();
  EXPECT_TRUE(translator.initialised());
  EXPECT_EQ(translator.Translate("Contraer Todo"), "Contraer Todo");
  EXPECT_EQ(translator.Translate(""), "");

  translator.AddTranslation("Contraer Todo", "Collapse all");
  translator.AddTranslation("Contraer Todo", "Collapse All");  // the later one wins
  EXPECT_EQ(translator.Translate("Contraer Todo"), "Collapse All");
  EXPECT_EQ(translator.Translate("contraer todo"), "contraer todo");  // exact texts only

  translator.Kill();
  EXPECT_FALSE(translator.initialised());
  EXPECT_EQ(translator.Translate("Contraer Todo"), "Contraer Todo");
}

}  // namespace
