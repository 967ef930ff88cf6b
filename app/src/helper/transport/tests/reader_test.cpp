// The buffered line reader over a real stream (a socket pair): lines cut anywhere by the
// writer, the end of the stream, bad bytes, and a timed-out wait that loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "helper/transport/buffered_reader.h"
#include "native_pair.h"
#include "support.h"

namespace {

using namespace tarnwell::helper::transport;
using namespace std::chrono_literals;
using transport_testing::run;

struct Stream {
  // The test writes here with plain system calls.
  transport_testing::NativeSocket peer = transport_testing::kNoSocket;
  std::optional<BufferedReader> reader;
  ~Stream() {
    if (peer != transport_testing::kNoSocket) transport_testing::close_native(peer);
  }
  void write(const std::string& bytes) const {
    ASSERT_EQ(::send(peer, bytes.data(), static_cast<int>(bytes.size()), transport_testing::kNoSignal),
              static_cast<int>(bytes.size()));
  }
  void close_peer() {
    transport_testing::close_native(peer);
    peer = transport_testing::kNoSocket;
  }
};

void open_stream(tw::async::Runtime& rt, Stream& stream, std::size_t max_line = tw::json::MAX_LINE_BYTES) {
  transport_testing::NativeSocket fds[2];
  ASSERT_TRUE(transport_testing::native_pair(fds));
  stream.peer = fds[1];
  stream.reader.emplace(split(transport_testing::adopt_native(rt.executor(), fds[0])).read, max_line);
}

// Every line up to the end of the stream, or the first error's text as the last entry.
std::vector<std::string> all_lines(tw::async::Runtime& rt, BufferedReader& reader) {
  std::vector<std::string> lines;
  for (;;) {
    auto next = run(rt, [&reader] { return reader.next_line(); });
    if (!next) {
      lines.push_back("error: " + next.error().report());
      return lines;
    }
    if (!*next) return lines;
    lines.push_back((*next)->too_long ? "<too long>" : (*next)->text);
  }
}

TEST(TransportReader, CutsLinesWhereverTheBytesWereSplit) {
  tw::async::Runtime rt({.workers = 2});
  Stream stream;
  open_stream(rt, stream);
  // A line longer than the 8 KiB buffer, and pieces that end mid-line and mid-CRLF.
  const std::string long_line(20000, 'x');
  stream.write("{\"cmd\":\"stop\"}\n{\"cmd\":");
  stream.write("\"heartbeat\"}\r");
  stream.write("\n" + long_line + "\n\n");
  stream.write("last without line feed");
  stream.close_peer();
  EXPECT_EQ(all_lines(rt, *stream.reader),
            (std::vector<std::string>{"{\"cmd\":\"stop\"}", "{\"cmd\":\"heartbeat\"}", long_line, "",
                                      "last without line feed"}));
  // The end stays the end.
  auto again = run(rt, [&] { return stream.reader->next_line(); });
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(TransportReader, RefusesBadBytesAndOverlongLines) {
  tw::async::Runtime rt({.workers = 2});
  {
    Stream stream;
    open_stream(rt, stream);
    stream.write("ok\n\xff\xfe\n");
    stream.close_peer();
    EXPECT_EQ(all_lines(rt, *stream.reader),
              (std::vector<std::string>{"ok", "error: stream did not contain valid UTF-8"}));
  }
  {
    Stream stream;
    open_stream(rt, stream, 8);
    stream.write("12345678\n123456789\nnext\n");
    stream.close_peer();
    EXPECT_EQ(all_lines(rt, *stream.reader), (std::vector<std::string>{"12345678", "<too long>", "next"}));
  }
}

// The privileged side waits 2 s for a line at a time and reads on after a wait ran out: a
// line that was half there when the wait ended must come out whole.
TEST(TransportReader, ATimedOutWaitKeepsThePartialLine) {
  tw::async::Runtime rt({.workers = 2});
  Stream stream;
  open_stream(rt, stream);
  stream.write("{\"cmd\":");
  for (int i = 0; i < 3; ++i) {
    auto waited = rt.block_on([&]() -> asio::awaitable<tw::Result<std::optional<tw::json::Line>>> {
      auto op = stream.reader->next_line();
      auto r = co_await tw::async::with_timeout(30ms, std::move(op));
      co_return r;
    });
    ASSERT_TRUE(waited);
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error().kind(), tw::async::Errc::timeout);
  }
  stream.write("\"stop\"}\n");
  auto line = run(rt, [&] { return stream.reader->next_line(); });
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->text, "{\"cmd\":\"stop\"}");
}

}  // namespace
