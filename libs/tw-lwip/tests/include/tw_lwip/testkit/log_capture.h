#pragma once
// Captures log lines for the life of the object (tests only).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tw/log.h"

namespace tw_lwip_sys::testkit {

struct LogLine {
  tw::log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  // Lines whose message is exactly text.
  std::vector<LogLine> matching(const std::string& text) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tw_lwip_sys::testkit
