#include "tw/log.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tw::log {
namespace {

// The one logger of the process. Sinks are never destroyed: a thread may be writing.
std::atomic<Sink*> g_sink{nullptr};
std::atomic<int> g_max_level{0};
std::mutex g_install_mutex;

// The TLS layer and the HTTP client log under these prefixes; their lines never reach a sink.
constexpr std::array<std::string_view, 2> kDroppedPrefixes = {"tls", "http"};

}  // namespace

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

bool install(std::unique_ptr<Sink> sink, Level max_level) {
  std::lock_guard lock(g_install_mutex);
  if (g_sink.load() != nullptr) return false;
  g_max_level.store(static_cast<int>(max_level));
  g_sink.store(sink.release());
  return true;
}

Level level_from_environment() {
  return std::getenv("TARNWELL_DEBUG") != nullptr ? Level::Debug : Level::Info;
}

bool target_passes_filter(std::string_view target) {
  for (std::string_view prefix : kDroppedPrefixes) {
    if (target.starts_with(prefix)) return false;
  }
  return true;
}

bool enabled(Level level, std::string_view target) {
  if (g_sink.load(std::memory_order_acquire) == nullptr) return false;
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  return target_passes_filter(target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  Sink* sink = g_sink.load(std::memory_order_acquire);
  sink->write(Record{level, target, message});
}

void flush() {
  if (Sink* sink = g_sink.load(std::memory_order_acquire)) sink->flush();
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch()).count();
  if (since_epoch < 0) since_epoch = 0;
  const long long ms_of_day = since_epoch % (24LL * 3600 * 1000);
  const long long hours = ms_of_day / 3'600'000;
  const long long minutes = ms_of_day / 60'000 % 60;
  const long long seconds = ms_of_day / 1000 % 60;
  const long long millis = ms_of_day % 1000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}Z {:<5} {}: {}\n", hours, minutes, seconds, millis,
                     level_word(level), target, message);
}

void StderrSink::write(const Record& record) {
  const std::string line = format_line(std::chrono::system_clock::now(), record.level,
                                       record.target, record.message);
  // One write call per line, so lines of different threads never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tw::log
