#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tw/log.h"

namespace {

using namespace std::chrono;
using tw::log::Level;

system_clock::time_point at(long long millis) { return system_clock::time_point(milliseconds(millis)); }

struct LineCase {
  long long millis;
  Level level;
  const char* target;
  const char* expected;
};

TEST(LogLine, Format) {
  const long long base = 20000LL * 86'400'000;  // a day boundary in 2024
  const LineCase cases[] = {
      {base + 3'723'004, Level::Info, "tarnwell", "01:02:03.004Z INFO  tarnwell: x\n"},
      {base + 3'723'004, Level::Warn, "tw_net::session", "01:02:03.004Z WARN  tw_net::session: x\n"},
      {base + 86'399'999, Level::Error, "tarnwell::vpn", "23:59:59.999Z ERROR tarnwell::vpn: x\n"},
      {base, Level::Debug, "tw_engine::stack", "00:00:00.000Z DEBUG tw_engine::stack: x\n"},
      {base + 5, Level::Trace, "lwip", "00:00:00.005Z TRACE lwip: x\n"},
      {-1'000, Level::Info, "tarnwell", "00:00:00.000Z INFO  tarnwell: x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tw::log::format_line(at(c.millis), c.level, c.target, "x"), c.expected) << c.target;
  }
}

TEST(LogFilter, DropsOnlyTlsAndHttpPrefixes) {
  EXPECT_FALSE(tw::log::target_passes_filter("tls"));
  EXPECT_FALSE(tw::log::target_passes_filter("tls::handshake"));
  EXPECT_FALSE(tw::log::target_passes_filter("http::client"));
  EXPECT_TRUE(tw::log::target_passes_filter("tw_proto::tls::stream"));
  EXPECT_TRUE(tw::log::target_passes_filter("tw_api::http"));
  EXPECT_TRUE(tw::log::target_passes_filter("tarnwell"));
}

class CaptureSink final : public tw::log::Sink {
 public:
  explicit CaptureSink(std::vector<std::string>* lines) : lines_(lines) {}
  void write(const tw::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_->push_back(std::string(tw::log::level_word(r.level)) + " " + std::string(r.target) +
                      ": " + std::string(r.message));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string>* lines_;
};

TEST(LogFacade, FirstInstallWinsAndLevelsFilter) {
  static std::vector<std::string> first, second;
  EXPECT_FALSE(tw::log::enabled(Level::Error, "tarnwell"));  // nothing installed: discarded
  TW_ERROR("tarnwell", "lost {}", 1);
  ASSERT_TRUE(tw::log::install(std::make_unique<CaptureSink>(&first), Level::Info));
  EXPECT_FALSE(tw::log::install(std::make_unique<CaptureSink>(&second), Level::Debug));

  TW_INFO("tw_net::session", "VPN up on {}", "twtun0");
  TW_DEBUG("tw_net::session", "hidden");
  TW_WARN("tls::record", "dropped by the filter");
  TW_ERROR("tarnwell", "boom");
  EXPECT_EQ(first, (std::vector<std::string>{"INFO tw_net::session: VPN up on twtun0",
                                             "ERROR tarnwell: boom"}));
  EXPECT_TRUE(second.empty());
}

#ifndef _WIN32
TEST(LogFacade, DebugEnvironmentEvenWhenEmpty) {
  unsetenv("TARNWELL_DEBUG");
  EXPECT_EQ(tw::log::level_from_environment(), Level::Info);
  setenv("TARNWELL_DEBUG", "", 1);
  EXPECT_EQ(tw::log::level_from_environment(), Level::Debug);
  unsetenv("TARNWELL_DEBUG");
}
#else
// Windows' C runtime cannot hold an empty variable (setting one to "" removes it), so any
// value stands for "set" here.
TEST(LogFacade, DebugEnvironmentWhateverItsValue) {
  _putenv_s("TARNWELL_DEBUG", "");
  EXPECT_EQ(tw::log::level_from_environment(), Level::Info);
  _putenv_s("TARNWELL_DEBUG", "0");
  EXPECT_EQ(tw::log::level_from_environment(), Level::Debug);
  _putenv_s("TARNWELL_DEBUG", "");
}
#endif

}  // namespace
