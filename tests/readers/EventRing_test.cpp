/*
 * Tests the bounded queue that holds reader events until they are handed on. The tests post
 * events, look at the front one and pop it, covering a full ring, the special rule for write
 * results and many trips around the slots.
 */
#include "readers/EventRing.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEventValues Reader(int r, const std::string& value = "") {
  TEventValues v;
  v.reader = static_cast<std::int16_t>(r);
  v.value = value;
  return v;
}

TEST(EventRing, HoldsSixtyThreeAndDropsTheNewcomer) {
  TEventRing ring;
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(ring.Post(ekData, Reader(1, std::to_string(i))));
  // A full ring refuses the new event and keeps the old ones; one pop makes room for exactly one
  // more.
  EXPECT_FALSE(ring.Post(ekData, Reader(1, "late")));
  EXPECT_EQ(ring.Count(), 63);
  EXPECT_EQ(ring.Front()->values.value, "0");

  ring.PopFront();
  EXPECT_TRUE(ring.Post(ekData, Reader(1, "63")));
  EXPECT_FALSE(ring.Post(ekData, Reader(1, "64")));

  // The pending ones leave in the order posted, the dropped one never shows.
  std::string order;
  while (auto e = ring.Front()) {
    order += e->values.value + ",";
    ring.PopFront();
  }
  std::string expected;
  // Event 0 was popped earlier and 63 took the free place, so 1 to 63 remain.
  for (int i = 1; i <= 63; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(order, expected);
}

TEST(EventRing, OneWriteResultPendingAtATime) {
  TEventRing ring;
  EXPECT_TRUE(ring.Post(ekCommStatus, Reader(1)));
  EXPECT_TRUE(ring.Post(ekData, Reader(1, "5")));
  // One pending write result stands for later ones: Post returns true, but the count stays at 2
  // and reader 2 is not recorded.
  EXPECT_TRUE(ring.Post(ekCommStatus, Reader(2)));  // not queued, still "done"
  EXPECT_EQ(ring.Count(), 2);

  ring.PopFront();  // the write result is taken
  EXPECT_FALSE(ring.IsPending(ekCommStatus));
  EXPECT_TRUE(ring.Post(ekCommStatus, Reader(3)));
  EXPECT_EQ(ring.Count(), 2);
  EXPECT_TRUE(ring.IsPending(ekCommStatus));
}

// Two posts in each of 200 rounds make 400, far beyond the 63 that fit at once, so the positions
// must wrap several times without mixing up values.
TEST(EventRing, WrapsAroundTheSlots) {
  TEventRing ring;
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(ring.Post(ekCounter, Reader(round % 16 + 1, std::to_string(round))));
    ASSERT_TRUE(ring.Post(ekCounter, Reader(1, "b")));
    EXPECT_EQ(ring.Front()->values.value, std::to_string(round));
    ring.PopFront();
    ring.PopFront();
    ASSERT_TRUE(ring.Empty());
  }
}

}  // namespace
}  // namespace halvex
