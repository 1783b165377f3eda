#include "runtime/queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fixed_text.h"

namespace {

struct Rec {
  rt::FString<8> name;
  int32_t key = 0;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, int32_t> rows[] = {{"c", 3}, {"a1", 1}, {"b", 2}, {"a2", 1}};
    for (auto [name, key] : rows) {
      q.buffer().name = name;
      q.buffer().key = key;
      q.add();
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Rec& r : q.rows()) out.push_back(r.name.str());
    return out;
  }
  rt::Queue<Rec> q;
};

TEST_F(QueueTest, AddCopiesTheBufferAndPointsAtTheNewRow) {
  EXPECT_EQ(q.records(), 4);
  EXPECT_EQ(q.pointer(), 4);
  EXPECT_EQ(q.buffer().name.str(), "a2");  // the buffer is not cleared by add
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "a1", "b", "a2"}));
}

TEST_F(QueueTest, FailedGetLeavesBufferAndPointerAsTheyWere) {
  ASSERT_TRUE(q.get(2));
  EXPECT_EQ(q.buffer().name.str(), "a1");
  for (int32_t bad : {0, -1, 5}) {
    EXPECT_FALSE(q.get(bad)) << bad;
    EXPECT_EQ(q.buffer().name.str(), "a1");
    EXPECT_EQ(q.pointer(), 2);
  }
}

TEST_F(QueueTest, PutWritesBackOverTheRowLastFetched) {
  ASSERT_TRUE(q.get(3));
  q.buffer().name = "changed";
  ASSERT_TRUE(q.put());
  EXPECT_EQ(q.row(3).name.str(), "changed");
  EXPECT_EQ(q.row(2).name.str(), "a1");

  // After a sort there is no row last fetched, so put has nowhere to write.
  q.sort([](const Rec& r) { return r.key; });
  EXPECT_FALSE(q.put());
  rt::Queue<Rec> empty;
  EXPECT_FALSE(empty.put());
}

TEST_F(QueueTest, FreeRemovesRowsButKeepsTheBuffer) {
  ASSERT_TRUE(q.get(1));
  q.free();
  EXPECT_EQ(q.records(), 0);
  EXPECT_EQ(q.pointer(), 0);
  EXPECT_EQ(q.buffer().name.str(), "c");
  EXPECT_FALSE(q.get(1));
  q.clear_buffer();
  EXPECT_EQ(q.buffer().name.view(), "        ");
  EXPECT_EQ(q.buffer().key, 0);
}

TEST_F(QueueTest, SortIsStable) {
  q.sort([](const Rec& r) { return r.key; });
  EXPECT_EQ(names(), (std::vector<std::string>{"a1", "a2", "b", "c"}));
  q.sort([](const Rec& r) { return -r.key; });
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a1", "a2"}));
}

TEST_F(QueueTest, GetByKeyLoadsTheFirstMatchOrKeepsTheBuffer) {
  q.buffer().key = 1;
  q.buffer().name = "probe";
  ASSERT_TRUE(q.get_by_key([](const Rec& r) { return r.key; }));
  EXPECT_EQ(q.buffer().name.str(), "a1");
  EXPECT_EQ(q.pointer(), 2);

  q.buffer().key = 9;
  EXPECT_FALSE(q.get_by_key([](const Rec& r) { return r.key; }));
  EXPECT_EQ(q.buffer().key, 9);
  EXPECT_EQ(q.buffer().name.str(), "a1");
  EXPECT_EQ(q.pointer(), 2);
}

TEST_F(QueueTest, RemoveDeletesTheRowLastFetched) {
  ASSERT_TRUE(q.get(2));
  ASSERT_TRUE(q.remove());
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a2"}));
  EXPECT_FALSE(q.remove());  // nothing fetched since
}

}  // namespace
