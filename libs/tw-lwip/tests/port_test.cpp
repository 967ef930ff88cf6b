// The port functions the engine side supplies to lwIP and the bridge.
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tw_lwip/sys.h"
#include "tw_lwip/testkit/log_capture.h"

namespace {

using tw::log::Level;
using tw_lwip_sys::testkit::LogCapture;

struct SinkCase {
  int priority;
  const char* text;
  Level level;
  const char* logged;
};

TEST(LwipLogSink, LevelAndTextFollowThePriorityAndTheMessage) {
  const SinkCase cases[] = {
      {4, "[Bridge] tcp_accept_cb: engine returned no connection, aborting pcb", Level::Debug,
       "[Bridge] tcp_accept_cb: engine returned no connection, aborting pcb"},
      {5, "below error", Level::Debug, "below error"},
      {6, "[Bridge] input: pbuf_alloc failed for 1500 bytes", Level::Error,
       "[Bridge] input: pbuf_alloc failed for 1500 bytes"},
      {6, "[Bridge] tcp_write: err=-1 len=10 sndbuf=0", Level::Debug,
       "[Bridge] tcp_write: err=-1 len=10 sndbuf=0"},
      {6, "[Bridge] tcp_write: err=-13 len=10 sndbuf=0", Level::Error,
       "[Bridge] tcp_write: err=-13 len=10 sndbuf=0"},
      {6, "[Bridge] tcp_write: err=-1", Level::Error, "[Bridge] tcp_write: err=-1"},
      {6, "bad \xff byte, cut \xe2\x80", Level::Error, "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {6, "fine \xe2\x80\x94 dash", Level::Error, "fine \xe2\x80\x94 dash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture logs;
    lwip_log_sink(c.priority, c.text);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].target, "lwip");
    EXPECT_EQ(lines[0].message, c.logged);
  }
}

TEST(LwipLogSink, InvalidUtf8IsReplacedSequenceBySequence) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tw_lwip_sys::lossy_utf8(c.in), c.out) << c.in;
  }
}

TEST(LwipRand, XorshiftStepAndClockSeed) {
  EXPECT_EQ(tw_lwip_sys::xorshift64(1), 1082269761ULL);
  EXPECT_EQ(tw_lwip_sys::xorshift64(0x9E3779B97F4A7C15ULL), 0xDC1B77AE0BF34DADULL);

  using std::chrono::system_clock;
  EXPECT_EQ(tw_lwip_sys::rand_seed(system_clock::time_point{}), 1u);
  EXPECT_EQ(tw_lwip_sys::rand_seed(system_clock::time_point{std::chrono::seconds(2)}), 2'000'000'001u);
  EXPECT_EQ(tw_lwip_sys::rand_seed(system_clock::time_point{} - std::chrono::seconds(1)),
            0x9E3779B97F4A7C15ULL);
}

}  // namespace
