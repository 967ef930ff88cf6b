#pragma once
// Captures log lines for the life of the object (tests only). One capturing sink is
// installed for the whole process the first time (the logging facade keeps a replaced
// sink alive for good); each capture starts from an empty list.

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
  std::vector<LogLine> lines() const;
  // Lines whose message is exactly text.
  std::vector<LogLine> matching(const std::string& text) const;
};

}  // namespace tw_lwip_sys::testkit
