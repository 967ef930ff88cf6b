#pragma once
// Traffic counters per day, per month and in total, kept in usage.json.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace tarnwell::backend {

struct Usage {
  std::uint64_t today_down = 0;
  std::uint64_t today_up = 0;
  std::uint64_t month_down = 0;
  std::uint64_t month_up = 0;
  std::uint64_t total_down = 0;
  std::uint64_t total_up = 0;
  std::int64_t day = 0;
  std::int64_t month = 0;
  // The tunnel's counters at its last statistics event; never stored.
  std::uint64_t last_rx = 0;
  std::uint64_t last_tx = 0;
  bool operator==(const Usage&) const = default;
};

struct DayAndMonth {
  std::int64_t day;    // whole days since 1970-01-01 UTC; before 1970: 0
  std::int64_t month;  // year * 12 + month of the year
};
DayAndMonth day_and_month(std::chrono::system_clock::time_point now);

// Zeroes the day's or the month's counters when the stored day or month differs.
void roll_over(Usage& usage, DayAndMonth now);
// Adds the tunnel's new counters: the increment is new - old, or new when the counter restarted.
void add_statistics(Usage& usage, std::uint64_t rx_bytes, std::uint64_t tx_bytes, DayAndMonth now);

// usage.json of the data folder, rolled over to `now`; a missing or bad file counts as zeros.
Usage read_usage(const std::filesystem::path& data_dir, DayAndMonth now);
// Copies the stored fields under the lock and writes usage.json; failures are logged.
void save_usage(std::mutex& lock, const Usage& usage, const std::filesystem::path& data_dir);

}  // namespace tarnwell::backend
