// The first event of a key in a window is logged; the rest are one count at its end.
#include "tw/log_gate.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Due = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(LogGate, FirstPerKeyAndWindowThenOneCount) {
  tw::log::LogGate gate(60s);
  const auto t0 = tw::log::LogGate::Clock::time_point{} + 1000s;

  auto first = gate.admit(7, t0);
  EXPECT_TRUE(first.first);
  EXPECT_FALSE(first.flush_at);
  // Another key has a window of its own.
  EXPECT_TRUE(gate.admit(8, t0 + 1s).first);

  // Held: only the first held event asks for a report at the window's end.
  auto held = gate.admit(7, t0 + 2s);
  EXPECT_FALSE(held.first);
  ASSERT_TRUE(held.flush_at);
  EXPECT_EQ(*held.flush_at, t0 + 60s);
  for (int i = 0; i < 998; ++i) {
    auto more = gate.admit(7, t0 + 3s);
    EXPECT_FALSE(more.first);
    EXPECT_FALSE(more.flush_at);
  }
  EXPECT_EQ(gate.take_due(t0 + 59s), Due{});
  // Key 8 had nothing held: its window ends without a line.
  EXPECT_EQ(gate.take_due(t0 + 61s), (Due{{7, 999}}));
  EXPECT_EQ(gate.take_due(t0 + 200s), Due{});

  // After its window a key is logged again.
  EXPECT_TRUE(gate.admit(7, t0 + 62s).first);
}

TEST(LogGate, AnEventAfterAnUnreportedWindowCarriesItsCount) {
  tw::log::LogGate gate(60s);
  const auto t0 = tw::log::LogGate::Clock::time_point{} + 1000s;
  EXPECT_TRUE(gate.admit(1, t0).first);
  EXPECT_FALSE(gate.admit(1, t0 + 1s).first);
  EXPECT_FALSE(gate.admit(1, t0 + 2s).first);
  // Nobody took the due windows: the next event reports them and starts a new window.
  auto next = gate.admit(1, t0 + 61s);
  EXPECT_TRUE(next.first);
  EXPECT_EQ(next.earlier, 2u);
  EXPECT_EQ(gate.take_due(t0 + 200s), Due{});
}

}  // namespace
