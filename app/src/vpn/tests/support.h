#pragma once
// Helpers of the controller tests: a scripted privileged side on the far end of a socket
// pair, a link set-up that hands such pairs out, readable event texts, and a fake clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tw/testing/env.h"
#include "helper/transport/buffered_reader.h"
#include "helper/transport/tests/native_pair.h"
#include "tw/async.h"
#include "tw/json/debug.h"
#include "tw/testing/log_lines.h"
#include "tw_protocol/command.h"
#include "vpn/helper_vpn.h"
#include "vpn/vpn.h"

namespace vpn_testing {

using namespace std::chrono_literals;
namespace tv = tarnwell::vpn;

// The failure list of the mock, from the environment. Windows has no setenv; there an
// empty value removes the variable, which the mock reads as no list either.
inline void set_mock_fail(const char* value) {
  tw::testing::set_env("TARNWELL_MOCK_FAIL", value);
}

// The capturing log sink, installed once per process and emptied for each caller.
inline tw::testing::LogLines& fresh_log() {
  static tw::testing::LogLines& lines = tw::testing::LogLines::install();
  lines.take();
  return lines;
}

using transport_testing::adopt_native;
using transport_testing::close_native;
using transport_testing::kNoSignal;
using transport_testing::kNoSocket;
using transport_testing::kShutRead;
using transport_testing::native_pair;
using transport_testing::NativeSocket;
using transport_testing::poll_native;

// The privileged side as the test scripts it, with plain blocking system calls.
class Peer {
 public:
  explicit Peer(NativeSocket fd) : fd_(fd) {}
  Peer(const Peer&) = delete;
  ~Peer() { close(); }

  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + done, static_cast<int>(bytes.size() - done), kNoSignal);
      ASSERT_GT(n, 0) << "peer write failed";
      done += static_cast<std::size_t>(n);
    }
  }
  // The next line without its line feed; nullopt at the end of the stream or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || ended_) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll_native(&p, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) ended_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // True when the stream ends within `limit`; lines before the end are skipped.
  bool reads_end(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!read_line(10ms) && ended_) return true;
    }
    return false;
  }
  // Commands up to and including the first `last`, heartbeats left out.
  std::vector<tw_protocol::HelperCommand> commands_until(std::string_view last) {
    std::vector<tw_protocol::HelperCommand> out;
    for (;;) {
      auto line = read_line();
      if (!line) {
        ADD_FAILURE() << "no " << last << " command arrived";
        return out;
      }
      auto command = tw_protocol::HelperCommand::from_line(*line);
      if (!command) {
        ADD_FAILURE() << "undecodable command line: " << *line;
        continue;
      }
      if (command->name() == "heartbeat") continue;
      out.push_back(std::move(*command));
      if (out.back().name() == last) return out;
    }
  }
  void shutdown_reading() const { ::shutdown(fd_, kShutRead); }
  void close() {
    if (fd_ != kNoSocket) close_native(fd_);
    fd_ = kNoSocket;
  }

 private:
  NativeSocket fd_;
  std::string buffer_;
  bool ended_ = false;
};

// A link set-up that connects each ready() to a new socket pair and keeps the far ends.
class ScriptedLinks {
 public:
  tv::LinkSetUp set_up() {
    return [this](tv::HelperVpn& vpn) { return make(vpn); };
  }
  // The far end of the n-th link made (waits for it).
  Peer& peer(std::size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 5s, [&] { return peers_.size() > n; })) << "link " << n << " was not made";
    return *peers_.at(n);
  }
  std::size_t made() const {
    std::lock_guard lock(mu_);
    return peers_.size();
  }
  // The outcome the next set-ups give instead of a link.
  void fail_with(std::optional<tv::PrepareError> error) {
    std::lock_guard lock(mu_);
    failure_ = std::move(error);
  }

 private:
  asio::awaitable<std::expected<tv::PreparedLink, tv::PrepareError>> make(tv::HelperVpn& vpn) {
    std::optional<tv::PrepareError> failure;
    {
      std::lock_guard lock(mu_);
      failure = failure_;
    }
    if (failure) co_return std::unexpected(*failure);
    NativeSocket fds[2];
    if (!native_pair(fds)) co_return std::unexpected(tv::PrepareError::failed("socketpair"));
    auto halves = tarnwell::helper::transport::split(adopt_native(vpn.runtime().executor(), fds[0]));
    {
      std::lock_guard lock(mu_);
      peers_.push_back(std::make_unique<Peer>(fds[1]));
    }
    cv_.notify_all();
    co_return tv::PreparedLink{"helper", tarnwell::helper::transport::buffered_reader(std::move(halves.read)),
                               std::move(halves.write)};
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Peer>> peers_;
  std::optional<tv::PrepareError> failure_;
};

// An event as one short text, so that sequences compare and print plainly.
inline std::string describe(const tv::TunnelEvent& event) {
  if (auto* s = std::get_if<tv::TunnelEvent::State>(&event)) {
    return std::string(tw_protocol::to_string(s->state)) + " " + tw::json::debug(s->detail);
  }
  if (auto* s = std::get_if<tv::TunnelEvent::Stats>(&event)) {
    return "stats " + std::to_string(s->rx_bytes) + " " + std::to_string(s->tx_bytes) + " " +
           std::to_string(s->rx_bps) + " " + std::to_string(s->tx_bps);
  }
  return "traffic_taken " + tw::json::debug(std::get<tv::TunnelEvent::TrafficTaken>(event).if_index);
}

// Every event already sent, without waiting.
inline std::vector<std::string> drain(tw::async::BroadcastReceiver<tv::TunnelEvent>& rx) {
  std::vector<std::string> out;
  for (;;) {
    auto e = rx.try_recv();
    if (!e) return out;
    out.push_back(describe(*e));
  }
}

// The next value of a receiver (broadcast or one-shot), waiting at most `limit`.
template <class Rx>
auto recv_within(tw::async::Runtime& rt, Rx& rx, std::chrono::milliseconds limit = 5s) {
  using R = decltype(rx.try_recv());
  auto outcome = rt.block_on([&rx, limit]() -> asio::awaitable<R> {
    auto op = rx.recv();
    R r = co_await tw::async::with_timeout(limit, std::move(op));
    co_return r;
  });
  if (!outcome) return R(std::unexpected(outcome.error()));
  return std::move(*outcome);
}

// The descriptions of the next `n` events.
inline std::vector<std::string> next_events(tw::async::Runtime& rt, tw::async::BroadcastReceiver<tv::TunnelEvent>& rx,
                                            std::size_t n) {
  std::vector<std::string> out;
  while (out.size() < n) {
    auto e = recv_within(rt, rx);
    if (!e) {
      out.push_back("error: " + e.error().report());
      break;
    }
    out.push_back(describe(*e));
  }
  return out;
}

// Runs ready() and waits for its answer.
inline tv::PrepareResult ready(tw::async::Runtime& rt, tv::Vpn& vpn) {
  auto rx = vpn.ready();
  auto answer = recv_within(rt, rx, 10s);
  if (!answer) return std::unexpected(tv::PrepareError::failed("no answer: " + answer.error().report()));
  return *answer;
}

// Polls every millisecond until `condition` holds or `limit` passed.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Time that passes only when the test says so. A sleeping task waits on a one-shot that
// advance() completes once the sleeper's time has come.
class FakeClock {
 public:
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleeper() {
    return [this](std::chrono::milliseconds d) { return sleep(d); };
  }
  void advance(std::chrono::milliseconds d) {
    std::vector<tw::async::OneshotSender<bool>> due;
    {
      std::lock_guard lock(mu_);
      now_ += d;
      for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if (it->first <= now_) {
          due.push_back(std::move(it->second));
          it = sleepers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& tx : due) (void)tx.send(true);
  }
  std::size_t sleeping() const {
    std::lock_guard lock(mu_);
    return sleepers_.size();
  }

 private:
  asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    auto [tx, rx] = tw::async::Oneshot<bool>::make();
    {
      std::lock_guard lock(mu_);
      sleepers_.emplace_back(now_ + d, std::move(tx));
    }
    auto op = rx.recv();
    auto woken = co_await std::move(op);
    (void)woken;
  }

  mutable std::mutex mu_;
  std::chrono::milliseconds now_{0};
  std::vector<std::pair<std::chrono::milliseconds, tw::async::OneshotSender<bool>>> sleepers_;
};

// Waits until every live task of `rt` sleeps on `clock`: whatever a wake-up made them do
// is done.
inline void settle(tw::async::Runtime& rt, FakeClock& clock) {
  ASSERT_TRUE(eventually([&] { return clock.sleeping() == rt.live_tasks(); })) << "tasks did not settle";
}

}  // namespace vpn_testing
