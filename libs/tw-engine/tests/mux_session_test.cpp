// The mux.cool client against the test node: sessions, sub-streams, their ends and the
// two faults it mends (id wrap, unbounded queueing toward a session).

#include <gtest/gtest.h>

#include "mux_test_support.h"
#include "support/mux_session_peer.h"
#include "tw_proto/mux/frame.h"

namespace {

using namespace mux_testing;
using tw_engine::mux::MuxOptions;
using tw_engine::mux::MuxSession;
using tw_engine::mux::MuxSessionPeer;
using tw_engine::mux::MuxStream;
using tw_proto::mux::Frame;

std::vector<Frame> frames_of(const Bytes& wire) {
  tw_proto::mux::FrameBuffer buffer;
  return tw_proto::mux::decode_frames(buffer, wire);
}

int count_status(const std::vector<Frame>& frames, std::uint16_t id, tw_proto::mux::Status status) {
  int n = 0;
  for (const auto& f : frames) n += f.meta.stream_id == id && f.meta.status == static_cast<std::uint8_t>(status);
  return n;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(MuxSession, TwoFlowsAtOnceShareOneDialAndGetIdsOneAndTwo) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  lab.capture->hold_dial = true;
  auto session = lab.pool->get_session();
  auto first = lab.runtime.spawn([&]() { return lab.open(session); });
  ASSERT_TRUE(eventually([&] { return lab.capture->dials.load() == 1; }));
  auto second = lab.runtime.spawn([&]() { return lab.open(lab.pool->get_session()); });
  ASSERT_TRUE(eventually([&] { return session->stream_count() == 2; })) << "the second flow waits on the dial lock";
  lab.capture->hold_dial = false;

  auto a = first.wait();
  auto b = second.wait();
  ASSERT_TRUE(a && *a) << (a && !*a ? a->error().report() : "");
  ASSERT_TRUE(b && *b) << (b && !*b ? b->error().report() : "");
  EXPECT_EQ((**a)->id(), 1);
  EXPECT_EQ((**b)->id(), 2);
  EXPECT_EQ(lab.capture->dials.load(), 1);
  EXPECT_EQ(lab.pool->size(), 1u);

  // Both sub-streams carry datagrams over the one connection.
  ASSERT_TRUE((**a)->send(text("one")));
  ASSERT_TRUE((**b)->send(text("two")));
  EXPECT_EQ(lab.recv(***a), std::optional<std::optional<Bytes>>(text("one")));
  EXPECT_EQ(lab.recv(***b), std::optional<std::optional<Bytes>>(text("two")));
  EXPECT_EQ(lab.node.node->stats().accepted, 1u);
  EXPECT_EQ(lab.node.node->stats().mux_streams, 2u);
}

TEST(MuxSession, WireBytesOfOneDatagramAndItsEnd) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  auto stream = lab.open_now(lab.pool->get_session());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->send(text("abc")));
  EXPECT_EQ(lab.recv(*stream), std::optional<std::optional<Bytes>>(text("abc")));
  ASSERT_TRUE(stream->send(Bytes{}));  // an empty datagram is a Keep with length 0
  stream.reset();
  const std::uint16_t port = lab.echo.port();
  const Bytes expected = {0x00, 0x0c, 0x00, 0x01, 0x01, 0x00, 0x02, static_cast<std::uint8_t>(port >> 8),
                          static_cast<std::uint8_t>(port), 0x01, 127, 0, 0, 1,
                          0x00, 0x04, 0x00, 0x01, 0x02, 0x01, 0x00, 0x03, 'a', 'b', 'c',
                          0x00, 0x04, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00,
                          0x00, 0x04, 0x00, 0x01, 0x03, 0x00};
  ASSERT_TRUE(eventually([&] { return lab.capture->snapshot().size() >= expected.size(); }));
  EXPECT_EQ(lab.capture->snapshot(), expected);
}

TEST(MuxSession, DialFailureFailsTheDiallerWithItsErrorAndTheWaiterAsClosed) {
  outbound_testing::RefusingPort refusing;
  MuxLab lab({}, {}, refusing.port());
  auto log = outbound_testing::LogCapture::install();
  lab.capture->hold_dial = true;
  auto session = lab.pool->get_session();
  auto dialler = lab.runtime.spawn([&]() { return lab.open(session); });
  ASSERT_TRUE(eventually([&] { return lab.capture->dials.load() == 1; }));
  auto waiter = lab.runtime.spawn([&]() { return lab.open(session); });
  ASSERT_TRUE(eventually([&] { return session->stream_count() == 2; }));
  lab.capture->hold_dial = false;

  auto a = dialler.wait();
  auto b = waiter.wait();
  ASSERT_TRUE(a && !*a);
  ASSERT_TRUE(b && !*b);
  EXPECT_NE(a->error().report().find("TCP connect to node"), std::string::npos) << a->error().report();
  EXPECT_EQ(b->error().report(), "mux client closed");
  EXPECT_TRUE(session->is_closed());
  EXPECT_EQ(session->stream_count(), 0u);
  auto lines = log->lines("tw_engine::mux");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("ERROR tw_engine::mux: mux connect failed: TCP connect to node", 0), 0u) << lines[0];

  // The next flow gets a new session, which dials again.
  auto next = lab.pool->get_session();
  EXPECT_NE(next, session);
  EXPECT_FALSE(lab.open_now(next));
  EXPECT_EQ(lab.capture->dials.load(), 2);
}

TEST(MuxSession, AFailedWriteClosesTheSessionAndFailsTheOpeningFlow) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  auto log = outbound_testing::LogCapture::install();
  auto session = lab.pool->get_session();
  auto first = lab.open_now(session);
  ASSERT_TRUE(first);
  lab.capture->fail_writes = true;
  auto opened = lab.run([&]() { return lab.open(session); });
  ASSERT_TRUE(opened && !*opened);
  EXPECT_EQ(opened->error().report(), "mux write: broken pipe");
  EXPECT_TRUE(session->is_closed());
  EXPECT_EQ(lab.recv(*first), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  auto lines = log->lines("tw_engine::mux");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR tw_engine::mux: mux write error: broken pipe"), lines.end());
  EXPECT_NE(lab.pool->get_session(), session);
}

TEST(MuxSession, NodeEndFinishesTheStreamAndNoEndGoesBack) {
  test_node::Knobs knobs;
  knobs.mux_fault = test_node::MuxFault::EndAfterReply;
  MuxLab lab(knobs);
  ASSERT_TRUE(lab.node);
  auto session = lab.pool->get_session();
  auto stream = lab.open_now(session);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->send(text("ping")));
  EXPECT_EQ(lab.recv(*stream), std::optional<std::optional<Bytes>>(text("ping")));
  EXPECT_EQ(lab.recv(*stream), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  EXPECT_TRUE(stream->is_closed());
  EXPECT_EQ(stream->send(text("late")).error().report(), "mux session closed");
  EXPECT_EQ(session->stream_count(), 0u);
  stream.reset();
  // A second stream proves the writer is still draining in order behind the first.
  auto other = lab.open_now(session);
  ASSERT_TRUE(other);
  ASSERT_TRUE(eventually([&] { return count_status(frames_of(lab.capture->snapshot()), 2, tw_proto::mux::Status::New) == 1; }));
  EXPECT_EQ(count_status(frames_of(lab.capture->snapshot()), 1, tw_proto::mux::Status::End), 0);
  EXPECT_FALSE(session->is_closed());
}

TEST(MuxSession, MalformedFramesFromTheNodeAreDroppedAndTheSessionStaysUp) {
  test_node::Knobs knobs;
  knobs.mux_fault = test_node::MuxFault::MalformedReplies;
  MuxLab lab(knobs);
  ASSERT_TRUE(lab.node);
  auto session = lab.pool->get_session();
  auto stream = lab.open_now(session);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->send(text("bad")));
  ASSERT_TRUE(eventually([&] { return lab.echo.received() == 1; }));
  EXPECT_EQ(lab.recv(*stream, 300ms), std::nullopt) << "a reply with status 9 delivers nothing";
  EXPECT_FALSE(session->is_closed());
  EXPECT_FALSE(stream->is_closed());
  ASSERT_TRUE(stream->send(text("again")));
  ASSERT_TRUE(eventually([&] { return lab.echo.received() == 2; })) << "the connection still carries frames";
}

TEST(MuxSession, NodeClosingEndsEveryStreamAndTheNextFlowDialsAgain) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  auto session = lab.pool->get_session();
  auto a = lab.open_now(session);
  auto b = lab.open_now(session);
  ASSERT_TRUE(a && b);
  lab.node.node->stop();
  EXPECT_EQ(lab.recv(*a), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  EXPECT_EQ(lab.recv(*b), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  EXPECT_TRUE(session->is_closed());
  EXPECT_EQ(a->send(text("x")).error().report(), "mux session closed");
  auto next = lab.pool->get_session();
  EXPECT_NE(next, session);
  EXPECT_EQ(lab.pool->size(), 1u);
}

TEST(MuxSession, CloseAllEndsRunningFlowsAndEmptiesThePool) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  auto session = lab.pool->get_session();
  auto a = lab.open_now(session);
  auto b = lab.open_now(session);
  ASSERT_TRUE(a && b);
  lab.pool->close_all();
  EXPECT_EQ(lab.pool->size(), 0u);
  EXPECT_EQ(lab.recv(*a), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  EXPECT_EQ(lab.recv(*b), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  EXPECT_TRUE(session->is_closed());
  auto fresh = lab.open_now(lab.pool->get_session());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(lab.capture->dials.load(), 2);
  ASSERT_TRUE(fresh->send(text("again")));
  EXPECT_EQ(lab.recv(*fresh), std::optional<std::optional<Bytes>>(text("again")));
}

TEST(MuxSession, IdleCloseAfterTheLastStreamAndReuseWithinIt) {
  MuxOptions options;
  options.idle_close = 300ms;
  MuxLab lab({}, options);
  ASSERT_TRUE(lab.node);
  auto log = outbound_testing::LogCapture::install();
  auto session = lab.pool->get_session();
  auto first = lab.open_now(session);
  ASSERT_TRUE(first);
  first.reset();
  // A flow within the idle time reuses the session; the pending close is void.
  std::this_thread::sleep_for(150ms);
  auto second = lab.open_now(lab.pool->get_session());
  ASSERT_TRUE(second);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(session->is_closed());
  EXPECT_EQ(lab.capture->dials.load(), 1);
  ASSERT_TRUE(second->send(text("still")));
  EXPECT_EQ(lab.recv(*second), std::optional<std::optional<Bytes>>(text("still")));

  second.reset();
  ASSERT_TRUE(eventually([&] { return session->is_closed(); }, 3s));
  auto lines = log->lines("tw_engine::mux");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG tw_engine::mux: mux idle for 300ms, closing"), lines.end());
  EXPECT_NE(lab.pool->get_session(), session);
}

TEST(MuxSession, IdsWrapToOneAndTheDisplacedStreamCannotTouchItsSuccessor) {
  MuxLab lab;
  ASSERT_TRUE(lab.node);
  auto session = lab.pool->get_session();
  auto old_one = lab.open_now(session);
  ASSERT_TRUE(old_one);
  ASSERT_EQ(old_one->id(), 1);
  MuxSessionPeer::set_next_id(*session, 65535);
  auto last = lab.open_now(session);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id(), 65535);
  auto new_one = lab.open_now(session);
  ASSERT_TRUE(new_one);
  EXPECT_EQ(new_one->id(), 1) << "after 65,535 the ids start again at 1, never 0";

  // The displaced stream has ended: it receives nothing more and cannot send.
  EXPECT_EQ(lab.recv(*old_one), std::optional<std::optional<Bytes>>(std::optional<Bytes>{}));
  EXPECT_EQ(old_one->send(text("stale")).error().report(), "mux session closed");
  old_one.reset();  // must neither send End for id 1 nor remove the new stream
  EXPECT_EQ(session->stream_count(), 2u);

  ASSERT_TRUE(new_one->send(text("fresh")));
  EXPECT_EQ(lab.recv(*new_one), std::optional<std::optional<Bytes>>(text("fresh")));
  auto frames = frames_of(lab.capture->snapshot());
  EXPECT_EQ(count_status(frames, 1, tw_proto::mux::Status::End), 0);
  EXPECT_EQ(count_status(frames, 1, tw_proto::mux::Status::New), 2);
}

TEST(MuxSession, BytesQueuedTowardASessionAreCapped) {
  MuxOptions options;
  options.max_queued_bytes = 1000;
  MuxLab lab({}, options);
  ASSERT_TRUE(lab.node);
  auto log = outbound_testing::LogCapture::install();
  lab.capture->writes_before_hold = 1;  // the New frame goes out, then the node stalls
  auto session = lab.pool->get_session();
  auto stream = lab.open_now(session);
  ASSERT_TRUE(stream);

  const Bytes datagram(100, 0x42);  // 108 bytes as a frame
  ASSERT_TRUE(stream->send(datagram));
  // The writer takes it and stalls in its write; nine more fit under the cap behind it.
  ASSERT_TRUE(eventually([&] { return session->queued_bytes() == 0; }));
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(stream->send(datagram)) << "a full queue drops, it does not fail";
  EXPECT_EQ(session->dropped_frames(), 20u);
  EXPECT_LE(session->queued_bytes(), 1000u);
  auto lines = log->lines("tw_engine::mux");
  std::vector<std::string> warns;
  for (auto& l : lines)
    if (l.rfind("WARN", 0) == 0) warns.push_back(l);
  EXPECT_EQ(warns, (std::vector<std::string>{
                       "WARN tw_engine::mux: mux send queue full, dropped 1 datagram(s)",
                       "WARN tw_engine::mux: mux send queue full, dropped 2 datagram(s)",
                       "WARN tw_engine::mux: mux send queue full, dropped 4 datagram(s)",
                       "WARN tw_engine::mux: mux send queue full, dropped 8 datagram(s)",
                       "WARN tw_engine::mux: mux send queue full, dropped 16 datagram(s)",
                   }));

  // Once the node reads again the queue drains and datagrams flow.
  lab.capture->hold_writes = false;
  ASSERT_TRUE(eventually([&] { return session->queued_bytes() == 0; }));
  ASSERT_TRUE(stream->send(text("after")));
  std::optional<std::optional<Bytes>> got;
  for (int i = 0; i < 11; ++i) {
    got = lab.recv(*stream);
    if (!got || !*got || **got == text("after")) break;
  }
  EXPECT_EQ(got, std::optional<std::optional<Bytes>>(text("after")));
}

}  // namespace
