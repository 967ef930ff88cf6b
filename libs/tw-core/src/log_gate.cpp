#include "tw/log_gate.h"

namespace tw::log {

LogGate::Admit LogGate::admit(std::uint64_t key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Admit out;
  auto it = windows_.find(key);
  if (it != windows_.end() && now >= it->second.ends) {
    out.earlier = it->second.held;
    windows_.erase(it);
    it = windows_.end();
  }
  if (it == windows_.end()) {
    windows_.emplace(key, Window{now + window_, 0});
    out.first = true;
    return out;
  }
  if (++it->second.held == 1) out.flush_at = it->second.ends;
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> LogGate::take_due(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> due;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now < it->second.ends) {
      ++it;
      continue;
    }
    if (it->second.held > 0) due.emplace_back(it->first, it->second.held);
    it = windows_.erase(it);
  }
  return due;
}

}  // namespace tw::log
