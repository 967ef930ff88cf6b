// What the link reader makes of the lines it gets: lines at and over the 16 MiB limit,
// lines that do not decode, bytes that are not UTF-8, and log text from the other side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "tw/testing/log_lines.h"
#include "tw_protocol/protocol.h"
#include "vpn/helper_vpn.h"

namespace {

using namespace vpn_testing;
using tarnwell::vpn::HelperVpn;

// The order of the members matters: the log is taken before anything can write to it, and `rt` and
// `links` exist before `vpn` is built from them. Destruction runs the other way, so `vpn` goes
// while the runtime and the scripted links still stand.
struct Fixture {
  tw::testing::LogLines& log = fresh_log();
  tw::async::Runtime rt{{.workers = 2}};
  ScriptedLinks links;
  HelperVpn vpn{rt.handle(), "/nonexistent", links.set_up()};
};

const std::string kHead = "{\"evt\":\"state\",\"state\":\"connected\",\"detail\":\"";
const std::string kTail = "\"}";

// A state line of exactly `size` bytes (line feed not counted) whose detail pads it out.
std::string state_line_of(std::size_t size) {
  // `size` must be at least the 47 bytes of head and tail, since the unsigned subtraction would
  // wrap below that. At 16777216 it leaves 16777169 bytes of `x`.
  return kHead + std::string(size - kHead.size() - kTail.size(), 'x') + kTail;
}

TEST(LinkReader, ALineOfTheLimitIsReadOneByteMoreIsSkipped) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  Peer& peer = f.links.peer(0);
  const std::size_t limit = tw_protocol::MAX_LINE_BYTES;
  ASSERT_EQ(limit, 16u * 1024 * 1024);
  peer.write(state_line_of(limit) + "\n");
  peer.write(state_line_of(limit + 1) + "\n");
  // This short line marks the end: had the line over the limit been delivered, it would be the
  // next event in place of the stats.
  peer.write("{\"evt\":\"stats\",\"rx_bytes\":5,\"tx_bytes\":6,\"rx_bps\":7,\"tx_bps\":8}\n");

  auto first = recv_within(f.rt, rx, 30s);
  ASSERT_TRUE(first) << first.error().report();
  auto* state = std::get_if<tarnwell::vpn::TunnelEvent::State>(&*first);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, tw_protocol::TunnelState::connected);
  ASSERT_TRUE(state->detail);
  // Comparing the size alone keeps a failure from printing megabytes of text.
  EXPECT_EQ(state->detail->size(), limit - kHead.size() - kTail.size());
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"stats 5 6 7 8"});
}

TEST(LinkReader, UndecodableLinesAreSkippedSilently) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  // Five lines fail for different reasons: no JSON, nothing at all, an unknown event, an unknown
  // state and a negative count. The sixth shows that spaces and a carriage return before the line
  // feed do no harm.
  f.links.peer(0).write(
      "not json\n"
      "\n"
      "{\"evt\":\"bogus\"}\n"
      "{\"evt\":\"state\",\"state\":\"sideways\",\"detail\":null}\n"
      "{\"evt\":\"stats\",\"rx_bytes\":-1,\"tx_bytes\":0,\"rx_bps\":0,\"tx_bps\":0}\n"
      "{\"evt\":\"state\",\"state\":\"probing\",\"detail\":null}   \r\n");
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"probing None"});
  EXPECT_EQ(f.log.take(), std::vector<std::string>{"INFO tunnel helper connected"});
}

TEST(LinkReader, BytesThatAreNotUtf8EndTheLink) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  ASSERT_TRUE(f.links.peer(0).read_line());  // the writer has sent its first heartbeat
  // The byte 0xFF occurs nowhere in UTF-8. The line is otherwise well formed, so the bad byte
  // alone ends the link, where a line of bad JSON would only be skipped.
  f.links.peer(0).write("{\"evt\":\"state\",\"state\":\"probing\",\"detail\":\"\xff\"}\n");
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"failed Some(\"tunnel service exited\")"});
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"INFO tunnel helper connected",
                                                    "WARN tunnel helper connection closed"}));
}

// The other side's text must not start lines of its own in our log nor drive a terminal.
TEST(LinkReader, PeerTextInTheLogIsEscaped) {
  Fixture f;
  auto rx = f.vpn.subscribe();
  ASSERT_TRUE(ready(f.rt, f.vpn));
  // The doubled backslashes leave JSON escapes in the line, so the line breaks and control
  // characters come into being only when the reader decodes it. Level and command name carry them
  // too, not just the message.
  f.links.peer(0).write(
      "{\"evt\":\"log\",\"level\":\"warn]\\nINFO forged [x\",\"msg\":\"one\\r\\n12:00:00.000Z ERROR "
      "tarnwell::vpn: forged\\u001b[2J\\u0085\\\\n\\t\\u0000\"}\n"
      "{\"evt\":\"log\",\"level\":\"ERROR\",\"msg\":\"plain text, \\\"quoted\\\", ünïcode\"}\n"
      "{\"evt\":\"result\",\"cmd\":\"st\\nart\",\"ok\":false,\"error\":\"bad\\nINFO forged\"}\n"
      "{\"evt\":\"stats\",\"rx_bytes\":0,\"tx_bytes\":0,\"rx_bps\":0,\"tx_bps\":0}\n");
  // Log and result lines give no event here, so the stats line serves as a barrier: once it
  // arrives, the lines before it have been handled and their log text can be taken.
  EXPECT_EQ(next_events(f.rt, rx, 1), std::vector<std::string>{"stats 0 0 0 0"});
  const auto lines = f.log.take();
  // A backslash is itself doubled, which keeps a literal backslash and `n` apart from an escaped
  // line feed. Quotes and printable non-ASCII text stay as they are, and the peer's level is mere
  // text within an INFO line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO tunnel helper connected",
                       "INFO helper [warn]\\nINFO forged [x] one\\r\\n12:00:00.000Z ERROR tarnwell::vpn: "
                       "forged\\u{1b}[2J\\u{85}\\\\n\\t\\0",
                       "INFO helper [ERROR] plain text, \"quoted\", ünïcode",
                       "WARN helper rejected st\\nart: Some(\"bad\\nINFO forged\")",
                   }));
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Where `char` is signed, bytes from 0x80 up are negative and would count as below 0x20
      // without the cast.
      const auto c = static_cast<unsigned char>(line[i]);
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << int(c) << " in: " << line;
      // U+0080 to U+009F are encoded as 0xC2 and a byte from 0x80 to 0x9F, so U+0085 would show up
      // as C2 85. A lone test for bytes below 0x20 would miss them.
      EXPECT_FALSE(c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0)
          << "C1 control in: " << line;
    }
  }
}

}  // namespace
