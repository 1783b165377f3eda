/*
 * Checks a queue of rows that is worked through a one-row buffer and a pointer to the row last
 * fetched, with positions counted from 1. Rows go in by filling the buffer and calling add, come
 * back into it through get or get_by_key, and are changed or deleted through put and remove, which
 * act on the row last fetched. The last test compares add_in_order with add and sort on random
 * rows.
 */
#include "runtime/queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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
  // Keys are out of order and 1 occurs twice; the names a1 and a2 tell those two rows apart, so a
  // sort that swaps equal keys shows.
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
  // Four rows make 1 to 4 the valid positions, so these are the values just outside both ends and
  // a negative one.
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
  // A stable descending sort is not the ascending order reversed: the equal keys keep a1 before
  // a2.
  q.sort([](const Rec& r) { return -r.key; });
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a1", "a2"}));
}

TEST_F(QueueTest, GetByKeyLoadsTheFirstMatchOrKeepsTheBuffer) {
  // The buffer holds the search key. Rows 2 and 4 both have key 1 and the first wins; the name
  // "probe" takes no part in the match and is overwritten by the row found.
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

namespace {

struct Numbered {
  int32_t key = 0;
  int32_t serial = 0;  // tells rows with equal keys apart
};

int32_t KeyOf(const Numbered& r) { return r.key; }

// An add in key order must leave exactly what an add followed by a stable sort
// leaves, whether the rows were in key order before (the usual case) or not, with
// keys repeated so that the stability shows.
TEST(QueueAddInOrder, EqualsAnAddFollowedByAStableSort) {
  // The fixed seed gives the same rounds on each run, so a round number in a failure message can
  // be reproduced.
  std::mt19937 random(20261222);
  for (int round = 0; round < 2000; ++round) {
    rt::Queue<Numbered> ordered, sorted;
    const int rows = static_cast<int>(random() % 40);
    // Keys run from 0 to spread - 1, at most 12 different values for up to 39 rows, so repeats are
    // common.
    const int32_t spread = 1 + static_cast<int32_t>(random() % 12);
    const bool in_key_order = random() % 4 != 0;
    for (int i = 0; i < rows; ++i) {
      const Numbered row{static_cast<int32_t>(random() % spread), i};
      for (auto* q : {&ordered, &sorted}) {
        q->buffer() = row;
        q->add();
      }
      if (in_key_order) {
        ordered.sort(KeyOf);
        sorted.sort(KeyOf);
      }
    }
    ASSERT_EQ(ordered.rows().size(), sorted.rows().size());
    // The added key runs from -1 to spread - 2, so it can fall before all the rows as well as
    // among equal ones. Serial -1 marks the new row, as the others count from 0.
    const Numbered added{static_cast<int32_t>(random() % spread) - 1, -1};
    ordered.buffer() = added;
    ordered.add_in_order(KeyOf);
    sorted.buffer() = added;
    sorted.add();
    sorted.sort(KeyOf);

    ASSERT_EQ(ordered.records(), sorted.records()) << "round " << round;
    for (int32_t i = 1; i <= sorted.records(); ++i) {
      ASSERT_EQ(ordered.row(i).key, sorted.row(i).key) << "round " << round << " row " << i;
      ASSERT_EQ(ordered.row(i).serial, sorted.row(i).serial) << "round " << round << " row " << i;
    }
    EXPECT_EQ(ordered.pointer(), sorted.pointer());
    EXPECT_EQ(ordered.buffer().serial, -1);  // the buffer is unchanged
  }
}

}  // namespace
