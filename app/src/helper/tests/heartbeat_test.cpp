// The sign-of-life cut with shortened timings: 100 ms read waits, 500 ms of silence.
#include <thread>

#include "loop_fixture.h"

namespace helper_test {
namespace {

class HeartbeatTest : public LoopFixture {
 protected:
  tarnwell::helper::LoopContext short_timings() {
    auto ctx = context();
    ctx.loop.read_wait = 100ms;
    ctx.loop.heartbeat_limit = 500ms;
    return ctx;
  }
};

TEST_F(HeartbeatTest, ASilentClientIsCutByTheFirstWaitPastTheLimit) {
  start_loop(short_timings());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(finish(), "GUI stopped heart-beating");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 900ms);
  EXPECT_TRUE(client_->closed_within(2s));
}

TEST_F(HeartbeatTest, AChattyClientIsNotCut) {
  start_loop(short_timings());
  // Heartbeats and, later, other commands only: every complete line counts.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(client_->send_line(i < 4 ? R"({"cmd":"heartbeat"})" : R"({"cmd":"update_routing","routing":{}})"));
  }
  for (int i = 4; i < 8; ++i) EXPECT_TRUE(client_->next());
  ASSERT_TRUE(client_->send_line(R"({"cmd":"stop"})"));
  EXPECT_TRUE(client_->next());
  EXPECT_TRUE(client_->next());
  client_->close();
  EXPECT_EQ(finish(), "");
}

TEST_F(HeartbeatTest, AHalfLineSurvivesAReadTimeout) {
  start_loop(short_timings());
  ASSERT_TRUE(client_->write(R"({"cmd":"st)"));
  std::this_thread::sleep_for(300ms);  // three read waits run out meanwhile
  ASSERT_TRUE(client_->write("op\"}\n"));
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_EQ(client_->next_line().value_or(""), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  client_->close();
  EXPECT_EQ(finish(), "");
}

// A partial line is no sign of life: only complete lines count.
TEST_F(HeartbeatTest, BytesWithoutALineEndDoNotCount) {
  start_loop(short_timings());
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(150ms);
    if (!client_->write(" ")) break;
  }
  EXPECT_EQ(finish(), "GUI stopped heart-beating");
}

}  // namespace
}  // namespace helper_test
