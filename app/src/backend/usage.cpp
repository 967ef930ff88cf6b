#include "backend/usage.h"

#include "store/json_files.h"

namespace tarnwell::backend {

// The eight stored fields, each 0 when missing; last_rx and last_tx are never stored.
inline auto json_record(tw::json::tag<Usage>) {
  using tw::json::field;
  return tw::json::record<Usage>("Usage", field("today_down", &Usage::today_down), field("today_up", &Usage::today_up),
                                 field("month_down", &Usage::month_down), field("month_up", &Usage::month_up),
                                 field("total_down", &Usage::total_down), field("total_up", &Usage::total_up),
                                 field("day", &Usage::day), field("month", &Usage::month));
}

namespace {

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
  Usage usage = store::read_json<Usage>(data_dir, "usage.json").value_or(Usage{});
  usage.last_rx = 0;
  usage.last_tx = 0;
  roll_over(usage, now);
  return usage;
}

void save_usage(std::mutex& lock, const Usage& usage, const std::filesystem::path& data_dir) {
  Usage copy;
  {
    std::lock_guard guard(lock);
    copy = usage;
  }
  store::write_json(data_dir, "usage.json", copy);
}

}  // namespace tarnwell::backend
