#pragma once
// Tests only: a sink that keeps every log line as "LEVEL message", installed in place of
// the process's logger. Install it once per test process (each test case runs alone).

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tw/log.h"
#include "tw/testing/replace_log.h"

namespace tw::testing {

class LogLines final : public tw::log::Sink {
 public:
  static LogLines& install(tw::log::Level level = tw::log::Level::Debug) {
    auto sink = std::make_unique<LogLines>();
    LogLines& lines = *sink;
    tw::log::replace_for_tests(std::move(sink), level);
    return lines;
  }

  void write(const tw::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(tw::log::level_word(r.level)) + " " + std::string(r.message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The lines so far, emptying the record; DEBUG lines are left out unless asked for.
  std::vector<std::string> take(bool with_debug = true) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& line : lines_) {
      if (with_debug || !line.starts_with("DEBUG")) out.push_back(std::move(line));
    }
    lines_.clear();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tw::testing
