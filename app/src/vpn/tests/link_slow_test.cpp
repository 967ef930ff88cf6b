// The link set-up's own time limits at their real lengths: one check each.
#include <gtest/gtest.h>

#include <thread>

#include "helper/transport/loopback.h"
#include "link_support.h"
#include "platform/fake_elevated_launch.h"
#include "vpn/accept_helper.h"

namespace {

using namespace link_testing;
using Kind = tv::ServiceCheck::Kind;

TEST(LinkLimits, ThreeSecondsOfServiceSilenceAreUnavailable) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  ScriptedService service(rt, pipes, "");
  const auto begin = std::chrono::steady_clock::now();
  // No limit is set here, so the handshake runs with the one it comes with.
  auto check = rt.block_on([&pipes] { return tv::service_handshake(fake_handshake(pipes)); });
  ASSERT_TRUE(check);
  EXPECT_EQ(check->kind, Kind::Unavailable);
  const auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound shows that the limit is not cut short; the upper one leaves 2 s for a slow
  // machine.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 5s);
}

TEST(LinkLimits, ASilentHelperPeerIsDroppedAfterFiveSeconds) {
  tw::async::Runtime rt({.workers = 2});
  auto listener = tarnwell::helper::transport::listen_loopback(rt.executor());
  ASSERT_TRUE(listener);
  const std::string ipc = "tcp:127.0.0.1:" + std::to_string(listener->local_endpoint().port());
  auto child_state = std::make_shared<platform::FakeChild::State>();
  platform::FakeChild child(child_state);

  const int silent = connect_ipc(ipc);
  ASSERT_GE(silent, 0);
  // Taken before the accept loop runs, so the time measured can only be longer than the peer's
  // limit, never shorter.
  const auto begin = std::chrono::steady_clock::now();
  std::thread closer([&] {
    vpn_testing::Peer peer(silent);
    EXPECT_TRUE(peer.reads_end(8s));
    // Dropped: now the child ends, so the wait ends with its status.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 5s);
    // Without this the wait would go on to its 20 s total and report a timeout.
    platform::end_child(*child_state, 0);
  });
  tv::HelperWaitOptions options;
  // Only the total is set, well above 5 s, so that the limit for a silent peer is reached first
  // and keeps its default.
  options.total = 20s;
  auto waited = rt.block_on([&]() { return tv::accept_helper(*listener, "t", child, options); });
  closer.join();
  ASSERT_TRUE(waited);
  // This text also shows that dropping the silent peer did not itself end the wait.
  EXPECT_EQ(waited->text(), "tunnel helper exited early (status 0)");
}

}  // namespace
