#include "support/log_capture.h"

#include <mutex>

#include "tw/log.h"
#include "tw/testing/replace_log.h"

namespace tw_proto::testing {
namespace {

class CaptureSink : public tw::log::Sink {
 public:
  explicit CaptureSink(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  void write(const tw::log::Record& record) override {
    std::lock_guard lock(mutex_);
    lines_->push_back(std::string(record.target) + ": " + std::string(record.message));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::vector<std::string>> lines_;
};

}  // namespace

std::shared_ptr<std::vector<std::string>> capture_logs() {
  static const auto lines = [] {
    auto made = std::make_shared<std::vector<std::string>>();
    tw::log::replace_for_tests(std::make_unique<CaptureSink>(made), tw::log::Level::Debug);
    return made;
  }();
  lines->clear();
  return lines;
}

}  // namespace tw_proto::testing
