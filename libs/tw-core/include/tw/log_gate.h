#pragma once
// Keeps a log line that anyone can provoke (a refused client, a connection beyond the
// flow limit) from filling the log: per key, the first event of a window is logged, the
// rest are counted and reported as one line when the window ends. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tw::log {

class LogGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogGate(Clock::duration window = std::chrono::minutes(1)) : window_(window) {}

  struct Admit {
    bool first = false;                 // log this event
    std::uint64_t earlier = 0;          // held events of an ended window, not yet reported
    std::optional<Clock::time_point> flush_at;  // the first held event of a window: report then
  };

  // One event of `key` at `now`.
  Admit admit(std::uint64_t key, Clock::time_point now);

  // Ends the windows that are over at `now`: each key with held events and their number.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> take_due(Clock::time_point now);

 private:
  struct Window {
    Clock::time_point ends;
    std::uint64_t held = 0;
  };
  Clock::duration window_;
  std::mutex mu_;
  std::map<std::uint64_t, Window> windows_;
};

}  // namespace tw::log
