#include "tw_lwip/testkit/log_capture.h"

namespace tw_lwip_sys::testkit {

namespace {

template <typename State>
class CaptureSink final : public tw::log::Sink {
 public:
  explicit CaptureSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void write(const tw::log::Record& r) override {
    std::lock_guard lock(state_->mutex);
    state_->lines.push_back({r.level, std::string(r.target), std::string(r.message)});
  }

 private:
  std::shared_ptr<State> state_;
};

class NullSink final : public tw::log::Sink {
 public:
  void write(const tw::log::Record&) override {}
};

}  // namespace

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  tw::log::replace_for_tests(std::make_unique<CaptureSink<State>>(state_), tw::log::Level::Trace);
}

LogCapture::~LogCapture() {
  tw::log::replace_for_tests(std::make_unique<NullSink>(), tw::log::Level::Error);
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::vector<LogLine> LogCapture::matching(const std::string& text) const {
  std::vector<LogLine> out;
  for (auto& l : lines()) {
    if (l.message == text) out.push_back(l);
  }
  return out;
}

}  // namespace tw_lwip_sys::testkit
