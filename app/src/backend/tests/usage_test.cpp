
/*
 * Checks the calendar arithmetic, the day and month roll-over, the increments and the JSON file of
 * the backend's usage counters. Calendar and counter tests work on plain values with fixed times,
 * so the machine's clock plays no part. File tests go through a fixture that makes a fresh
 * temporary directory for each test, where usage.json is written by hand or by save_usage and read
 * back as raw text or through read_usage. Roll-over and file tests take kDec17 as the current day.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "backend/usage.h"
#include "tw/testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace tarnwell::backend;
using namespace std::chrono;

namespace {

class UsageFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tw::testing::make_temp_dir("tw-usage");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) { std::ofstream(dir_ / "usage.json") << text; }
  std::string read() {
    std::ifstream in(dir_ / "usage.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Days since 1970-01-01, then year * 12 + month with January as 1: 2026 * 12 + 12 = 24324.
// Numbered this way, December and the following January differ by exactly one.
const DayAndMonth kDec17{20804, 24324};

TEST(UsageCalendar, DayAndMonthNumbers) {
  const auto at = [](long long seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); };
  EXPECT_EQ(day_and_month(at(20804LL * 86400 + 5)).day, 20804);
  EXPECT_EQ(day_and_month(at(20804LL * 86400 + 5)).month, 24324);                   // 2026-12-17
  EXPECT_EQ(day_and_month(at(20818LL * 86400)).month, 24324);                       // 2026-12-31
  EXPECT_EQ(day_and_month(at(20819LL * 86400)).month, 24325);                       // 2027-01-01
  EXPECT_EQ(day_and_month(at(0)).month, 1970 * 12 + 1);
  // Five seconds before the epoch still give day 0, where rounding down would give -1.
  EXPECT_EQ(day_and_month(at(-5)).day, 0);
  EXPECT_EQ(day_and_month(at(11017LL * 86400)).month, 2000 * 12 + 3);               // 2000-03-01
  EXPECT_EQ(day_and_month(at(11016LL * 86400)).month, 2000 * 12 + 2);               // 2000-02-29
}

TEST(UsageCounters, RollOverTable) {
  struct Case {
    DayAndMonth stored;
    DayAndMonth now;
    std::uint64_t today, month;
  };
  // A stored day that differs from now clears today's counters whether it lies before or after,
  // while the month goes by its own number. So 20810 against 20804 in the same month loses today's
  // 10 but keeps the month's 20.
  const Case cases[] = {
      {kDec17, kDec17, 10, 20},                // same day
      {{20803, 24324}, kDec17, 0, 20},         // yesterday
      {{20790, 24323}, kDec17, 0, 0},          // last month
      {{20810, 24324}, kDec17, 0, 20},         // clock set back
  };
  for (const auto& c : cases) {
    Usage u{10, 10, 20, 20, 30, 30, c.stored.day, c.stored.month};
    roll_over(u, c.now);
    EXPECT_EQ(u.today_down, c.today);
    EXPECT_EQ(u.month_down, c.month);
    EXPECT_EQ(u.total_down, 30u);
    EXPECT_EQ(u.day, c.now.day);
    EXPECT_EQ(u.month, c.now.month);
  }
}

TEST(UsageCounters, IncrementTable) {
  Usage u{0, 0, 0, 0, 0, 0, kDec17.day, kDec17.month};
  struct Step {
    std::uint64_t rx, tx, added_down, added_up;
  };
  // The rx and tx inputs are running totals, so 7000 after 5000 adds 2000. A total below the
  // previous one means that counting began anew, so 300 after 7000 adds the whole 300; the same
  // total again adds nothing.
  const Step steps[] = {{5000, 100, 5000, 100}, {7000, 150, 2000, 50}, {300, 20, 300, 20}, {300, 20, 0, 0}};
  std::uint64_t down = 0, up = 0;
  for (const auto& s : steps) {
    add_statistics(u, s.rx, s.tx, kDec17);
    down += s.added_down;
    up += s.added_up;
    EXPECT_EQ(u.today_down, down);
    EXPECT_EQ(u.month_up, up);
    EXPECT_EQ(u.total_down, down);
  }
  // After midnight the day restarts from the event's increment; the month goes on.
  add_statistics(u, 1300, 20, DayAndMonth{kDec17.day + 1, kDec17.month});
  // The last total seen was 300, so 1300 adds 1000 to a day count that was cleared first.
  EXPECT_EQ(u.today_down, 1000u);
  EXPECT_EQ(u.month_down, down + 1000);
  // Additions wrap at 2^64.
  Usage wrap{0, 0, 0, 0, UINT64_MAX, 0, kDec17.day, kDec17.month};
  add_statistics(wrap, 2, 0, kDec17);
  EXPECT_EQ(wrap.total_down, 1u);
}

TEST_F(UsageFile, AbsentPartialDuplicateAndWrongFiles) {
  EXPECT_EQ(read_usage(dir_, kDec17), (Usage{0, 0, 0, 0, 0, 0, kDec17.day, kDec17.month}));
  write(R"({"today_down":10})");
  EXPECT_EQ(read_usage(dir_, kDec17), (Usage{0, 0, 0, 0, 0, 0, kDec17.day, kDec17.month}));  // stored day 0 rolls over
  write(R"({"today_down":10,"day":20804,"month":24324,"x":true})");
  EXPECT_EQ(read_usage(dir_, kDec17).today_down, 10u);
  // A repeated key discards the file's values even when both agree, as does a number given as a
  // string below.
  write(R"({"today_down":10,"today_down":10,"day":20804,"month":24324})");
  EXPECT_EQ(read_usage(dir_, kDec17).today_down, 0u);
  write(R"({"today_down":"10","day":20804,"month":24324})");
  EXPECT_EQ(read_usage(dir_, kDec17).today_down, 0u);
}

// One bad byte must not zero the counters for good: the file is kept as usage.json.bad
// before the next save writes zeros over it.
TEST_F(UsageFile, ABadFileIsKeptAsBadBeforeTheNextSave) {
  const std::string bad = R"({"today_down":10,"total_down":99x,"day":20804,"month":24324})";
  write(bad);
  EXPECT_EQ(read_usage(dir_, kDec17).total_down, 0u);
  std::mutex lock;
  Usage zeros{0, 0, 0, 0, 0, 0, kDec17.day, kDec17.month};
  save_usage(lock, zeros, dir_);
  std::ifstream in(dir_ / "usage.json.bad");
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), bad);
}

TEST_F(UsageFile, SaveWritesTheEightFieldsCompactInOrder) {
  std::mutex lock;
  // The last two values must not reach the file: the expected text has no member for them, and
  // last_rx reads back as 0.
  Usage u{1, 2, 3, 4, 5, 6, 20804, 24324, 99, 98};
  save_usage(lock, u, dir_ / "new");
  dir_ /= "new";
  EXPECT_EQ(read(), R"({"today_down":1,"today_up":2,"month_down":3,"month_up":4,"total_down":5,"total_up":6,"day":20804,"month":24324})");
  Usage back = read_usage(dir_, kDec17);
  EXPECT_EQ(back.total_up, 6u);
  EXPECT_EQ(back.last_rx, 0u);
}

}  // namespace
