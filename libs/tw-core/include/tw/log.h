#pragma once
// The process-wide logging facade. One sink per process, installed once at start; every
// module logs with a level, its module path as the target ("tw_engine::stack") and a
// message. Before a sink is installed, records are discarded.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tw::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_word(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  virtual void flush() {}
};

// Installs the process's sink with the most verbose level it receives. Only the first
// installation takes effect; a later one returns false and changes nothing.
bool install(std::unique_ptr<Sink> sink, Level max_level);

// Info, or Debug when TARNWELL_DEBUG is set to any value (the empty text included).
Level level_from_environment();

// The targets of the TLS layer and the HTTP client are dropped; only a prefix match drops.
bool target_passes_filter(std::string_view target);

// True when a sink is installed, the level is not more verbose than its maximum and the
// target passes the filter.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
void flush();

// "HH:MM:SS.mmmZ LEVEL target: message\n" in UTC; a time before 1970 gives 00:00:00.000.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

// Writes each line whole to standard error.
class StderrSink final : public Sink {
 public:
  void write(const Record& record) override;
};

}  // namespace tw::log

#define TW_LOG(level, target, ...)                                        \
  do {                                                                    \
    if (::tw::log::enabled((level), (target)))                            \
      ::tw::log::write((level), (target), ::fmt::format(__VA_ARGS__));    \
  } while (0)

#define TW_ERROR(target, ...) TW_LOG(::tw::log::Level::Error, target, __VA_ARGS__)
#define TW_WARN(target, ...) TW_LOG(::tw::log::Level::Warn, target, __VA_ARGS__)
#define TW_INFO(target, ...) TW_LOG(::tw::log::Level::Info, target, __VA_ARGS__)
#define TW_DEBUG(target, ...) TW_LOG(::tw::log::Level::Debug, target, __VA_ARGS__)
#define TW_TRACE(target, ...) TW_LOG(::tw::log::Level::Trace, target, __VA_ARGS__)
