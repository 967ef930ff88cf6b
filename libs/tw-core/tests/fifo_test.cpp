#include "tw/fifo.h"

#include <deque>
#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace {

using tw::Fifo;

// Random pushes and pops, with long runs of either so that the ring wraps, grows while
// wrapped, drains past its kept size and starts again; std::deque is the oracle.
TEST(Fifo, KeepsOrderThroughWrapsGrowthAndDrainsLikeADeque) {
  std::mt19937 random(7);
  Fifo<std::unique_ptr<int>> ring;
  std::deque<int> oracle;
  int next = 0;
  for (int round = 0; round < 200; ++round) {
    const int pushes = static_cast<int>(random() % 150);
    const int pops = static_cast<int>(random() % 150);
    for (int i = 0; i < pushes; ++i) {
      ring.push_back(std::make_unique<int>(next));
      oracle.push_back(next++);
    }
    for (int i = 0; i < pops && !oracle.empty(); ++i) {
      ASSERT_EQ(*ring.front(), oracle.front());
      ring.pop_front();
      oracle.pop_front();
    }
    ASSERT_EQ(ring.size(), oracle.size());
    ASSERT_EQ(ring.empty(), oracle.empty());
  }
  while (!oracle.empty()) {
    ASSERT_EQ(*ring.front(), oracle.front());
    ring.pop_front();
    oracle.pop_front();
  }
  EXPECT_TRUE(ring.empty());
}

TEST(Fifo, SwapExchangesContentsAndItemsAreDestroyedWithTheRing) {
  auto alive = std::make_shared<int>(0);
  {
    Fifo<std::shared_ptr<int>> a, b;
    for (int i = 0; i < 5; ++i) a.push_back(alive);
    a.pop_front();
    a.swap(b);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(alive.use_count(), 5);
  }
  EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
