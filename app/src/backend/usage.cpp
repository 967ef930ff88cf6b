#include "backend/usage.h"

#include "store/json_files.h"

namespace tarnwell::backend {
namespace {

// The eight stored fields; a missing member counts as 0.
struct StoredUsage {
  std::uint64_t today_down = 0;
  std::uint64_t today_up = 0;
  std::uint64_t month_down = 0;
  std::uint64_t month_up = 0;
  std::uint64_t total_down = 0;
  std::uint64_t total_up = 0;
  std::int64_t day = 0;
  std::int64_t month = 0;
};

inline auto json_record(tw::json::tag<StoredUsage>) {
  using tw::json::field;
  return tw::json::record<StoredUsage>(
      "Usage", field("today_down", &StoredUsage::today_down), field("today_up", &StoredUsage::today_up),
      field("month_down", &StoredUsage::month_down), field("month_up", &StoredUsage::month_up),
      field("total_down", &StoredUsage::total_down), field("total_up", &StoredUsage::total_up),
      field("day", &StoredUsage::day), field("month", &StoredUsage::month));
}

// Days since 1970-01-01 to a Gregorian date (Howard Hinnant's algorithm).
std::int64_t month_number_of_day(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return y * 12 + m;
}

}  // namespace

DayAndMonth day_and_month(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t day = seconds < 0 ? 0 : seconds / 86400;
  return {day, month_number_of_day(day)};
}

void roll_over(Usage& usage, DayAndMonth now) {
  if (usage.day != now.day) {
    usage.today_down = 0;
    usage.today_up = 0;
    usage.day = now.day;
  }
  if (usage.month != now.month) {
    usage.month_down = 0;
    usage.month_up = 0;
    usage.month = now.month;
  }
}

void add_statistics(Usage& usage, std::uint64_t rx_bytes, std::uint64_t tx_bytes, DayAndMonth now) {
  const std::uint64_t old_rx = usage.last_rx;
  const std::uint64_t old_tx = usage.last_tx;
  usage.last_rx = rx_bytes;
  usage.last_tx = tx_bytes;
  roll_over(usage, now);
  const std::uint64_t down = rx_bytes >= old_rx ? rx_bytes - old_rx : rx_bytes;
  const std::uint64_t up = tx_bytes >= old_tx ? tx_bytes - old_tx : tx_bytes;
  // Unsigned arithmetic wraps at 2^64, as the counters are meant to.
  usage.today_down += down;
  usage.month_down += down;
  usage.total_down += down;
  usage.today_up += up;
  usage.month_up += up;
  usage.total_up += up;
}

Usage read_usage(const std::filesystem::path& data_dir, DayAndMonth now) {
  const StoredUsage stored = store::read_json<StoredUsage>(data_dir, "usage.json").value_or(StoredUsage{});
  Usage usage{stored.today_down, stored.today_up, stored.month_down, stored.month_up,
              stored.total_down, stored.total_up, stored.day,        stored.month};
  roll_over(usage, now);
  return usage;
}

void save_usage(std::mutex& lock, const Usage& usage, const std::filesystem::path& data_dir) {
  StoredUsage stored;
  {
    std::lock_guard guard(lock);
    stored = {usage.today_down, usage.today_up, usage.month_down, usage.month_up,
              usage.total_down, usage.total_up, usage.day,        usage.month};
  }
  store::write_json(data_dir, "usage.json", stored);
}

}  // namespace tarnwell::backend
