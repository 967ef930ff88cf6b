#include "tw_lwip/testkit/log_capture.h"
#include "tw/testing/replace_log.h"

#include <memory>
#include <mutex>

namespace tw_lwip_sys::testkit {

namespace {

struct Captured {
  std::mutex mutex;
  std::vector<LogLine> lines;
};

Captured& captured() {
  static Captured c;
  return c;
}

class CaptureSink final : public tw::log::Sink {
 public:
  void write(const tw::log::Record& r) override {
    auto& c = captured();
    std::lock_guard lock(c.mutex);
    c.lines.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
};

}  // namespace

LogCapture::LogCapture() {
  static const bool installed = [] {
    tw::log::replace_for_tests(std::make_unique<CaptureSink>(), tw::log::Level::Trace);
    return true;
  }();
  (void)installed;
  auto& c = captured();
  std::lock_guard lock(c.mutex);
  c.lines.clear();
}

std::vector<LogLine> LogCapture::lines() const {
  auto& c = captured();
  std::lock_guard lock(c.mutex);
  return c.lines;
}

std::vector<LogLine> LogCapture::matching(const std::string& text) const {
  std::vector<LogLine> out;
  for (auto& l : lines()) {
    if (l.message == text) out.push_back(l);
  }
  return out;
}

}  // namespace tw_lwip_sys::testkit
