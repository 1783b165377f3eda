#include "classlib/translator_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// The module asks whether its translator is up from any thread while another brings
// it up and down; the answer is read under the translator's own lock (the thread
// sanitizer build sees a race otherwise).
TEST(TranslatorClass, InitialisedCanBeAskedWhileAnotherThreadInitsAndKills) {
  cl::TranslatorClass translator;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    int seen = 0;
    while (!done.load()) seen += translator.initialised() ? 1 : 0;
    EXPECT_GE(seen, 0);
  });
  for (int i = 0; i < 2000; ++i) {
    translator.Init();
    translator.Kill();
  }
  done = true;
  asker.join();
  EXPECT_FALSE(translator.initialised());
}

}  // namespace
