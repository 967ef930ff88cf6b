#include "tw/testing/replace_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tw::log {
namespace {

// Installed once as the process's logger at the most verbose level; it passes on what the
// test's current sink asked for. Replaced sinks are kept until the process ends, not
// destroyed: a thread may still be writing to one.
class SwitchedSink final : public Sink {
 public:
  void switch_to(std::unique_ptr<Sink> sink, Level max_level) {
    std::lock_guard lock(mutex_);
    max_level_.store(static_cast<int>(max_level), std::memory_order_relaxed);
    target_.store(sink.get(), std::memory_order_release);
    sinks_.push_back(std::move(sink));
  }
  void write(const Record& record) override {
    if (static_cast<int>(record.level) > max_level_.load(std::memory_order_relaxed)) return;
    if (Sink* target = target_.load(std::memory_order_acquire)) target->write(record);
  }
  void flush() override {
    if (Sink* target = target_.load(std::memory_order_acquire)) target->flush();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Sink>> sinks_;  // every sink installed, the current one last
  std::atomic<Sink*> target_{nullptr};
  std::atomic<int> max_level_{0};
};

SwitchedSink& switched_sink() {
  static SwitchedSink* const sink = [] {
    auto made = std::make_unique<SwitchedSink>();
    SwitchedSink* kept = made.get();
    if (!install(std::move(made), Level::Trace)) {
      std::fputs("replace_for_tests: a logger was installed before the test's own\n", stderr);
      std::abort();
    }
    return kept;
  }();
  return *sink;
}

}  // namespace

void replace_for_tests(std::unique_ptr<Sink> sink, Level max_level) {
  switched_sink().switch_to(std::move(sink), max_level);
}

}  // namespace tw::log
