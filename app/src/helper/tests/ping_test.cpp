// The per-host measurement and the ping task, against loopback listeners.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "fakes.h"
#include "helper/ping_hosts.h"
#include "loop_fixture.h"
#include "helper/protected_tcp_ping.h"

namespace helper_test {
namespace {

using tarnwell::helper::PingTarget;
using tarnwell::helper::protected_tcp_ping;
using tarnwell::helper::split_ping_target;

// A listening socket on 127.0.0.1; the system completes connects without an accept.
class Listener {
 public:
  // Port 0 lets the system pick a free port, which is then read back for port(). io_ must stay
  // declared before acceptor_, which is built on it.
  Listener() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
  }
  void close() {
    asio::error_code ignored;
    acceptor_.close(ignored);
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
};

// A port on loopback with nothing listening on it.
std::uint16_t closed_port() {
  // The port was bound a moment ago and is released again, so a connect to it is refused at once
  // instead of hanging.
  Listener l;
  const auto port = l.port();
  l.close();
  return port;
}

class CountingProtect final : public tw_engine::net::ProtectSocket {
 public:
  explicit CountingProtect(bool fails) : fails_(fails) {}
  // Counts before it fails, so refused calls are included in the total.
  tw::Status protect(tw_engine::net::NativeSocket) override {
    ++calls;
    if (fails_) return tw::fail("no physical network interface to bind to");
    return {};
  }
  // Atomic, so the count holds whichever thread the ping calls protect on.
  std::atomic<int> calls{0};

 private:
  bool fails_;
};

TEST(SplitPingTarget, Table) {
  // The text after the last colon is a port only if it is digits, with at most one plus before
  // them, and no larger than 65535; leading zeros do not matter. Otherwise the whole text stays
  // the host and the port is 443: "a:b:22" gives "a:b" and 22, while "node.example:65536" is kept
  // whole.
  const std::vector<std::pair<std::string, PingTarget>> cases = {
      {"node.example:8080", {"node.example", 8080}},
      {"node.example", {"node.example", 443}},
      {"node.example:99999", {"node.example:99999", 443}},
      {"node.example:+80", {"node.example", 80}},
      {"node.example:++80", {"node.example:++80", 443}},
      {"node.example:+", {"node.example:+", 443}},
      {"node.example:", {"node.example:", 443}},
      {"node.example:8a", {"node.example:8a", 443}},
      {"node.example:-1", {"node.example:-1", 443}},
      {"node.example:0065535", {"node.example", 65535}},
      {"node.example:65536", {"node.example:65536", 443}},
      {"a:b:22", {"a:b", 22}},
      {"198.51.100.1", {"198.51.100.1", 443}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_ping_target(text), expected) << text;
}

TEST(ProtectedTcpPing, MeasuresALoopbackListener) {
  Listener listener;
  auto protect = std::make_shared<CountingProtect>(false);
  const auto ms = protected_tcp_ping("127.0.0.1:" + std::to_string(listener.port()), protect, 4s);
  ASSERT_TRUE(ms);
  EXPECT_GE(*ms, 1u);  // a sub-millisecond connect still reports 1
  EXPECT_LT(*ms, 1000u);
  EXPECT_EQ(protect->calls, 1);
  // A name through the system resolver, and the "+" form of the port.
  EXPECT_TRUE(protected_tcp_ping("localhost:+" + std::to_string(listener.port()), nullptr, 4s));
}

TEST(ProtectedTcpPing, FailuresGiveNoLatency) {
  Listener listener;
  const std::string open = "127.0.0.1:" + std::to_string(listener.port());
  EXPECT_EQ(protected_tcp_ping("127.0.0.1:" + std::to_string(closed_port()), nullptr, 4s), std::nullopt);
  // The listener is open, so the missing latency comes from the refused protection alone.
  EXPECT_EQ(protected_tcp_ping(open, std::make_shared<CountingProtect>(true), 4s), std::nullopt);
  EXPECT_EQ(protected_tcp_ping("name.invalid", nullptr, 4s), std::nullopt);
  EXPECT_EQ(protected_tcp_ping("localhost:http", nullptr, 4s), std::nullopt);  // looked up whole
  EXPECT_EQ(protected_tcp_ping("[::1]:" + std::to_string(listener.port()), nullptr, 4s), std::nullopt);
  // The lookup succeeds here but yields only an IPv6 address, which must also count as no latency.
  const tarnwell::helper::Resolver ipv6_only = [](const std::string&, std::uint16_t) {
    return tw::Result<std::vector<asio::ip::address>>(std::vector{asio::ip::make_address("::1")});
  };
  EXPECT_EQ(protected_tcp_ping("v6.example", nullptr, 4s, ipv6_only), std::nullopt);
}

// A listener that never accepts and whose queue is full: the system drops further SYNs,
// so a connect to it hangs until the caller gives up.
TEST(ProtectedTcpPing, AConnectThatHangsEndsAtTheLimit) {
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  full.open(asio::ip::tcp::v4());
  full.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // The smallest backlog, so that a few connects are enough to fill the queue.
  full.listen(0);
  const auto target = full.local_endpoint();
  // Keeps the sockets alive until the test ends; destroying one would close its connection
  // attempt.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> queued;
  for (int i = 0; i < 8; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->async_connect(target, [](const asio::error_code&) {});
    queued.push_back(std::move(socket));
  }
  // Nothing happens to the asynchronous connects until the context runs. The time limit is needed
  // because the ones left waiting would keep run() from returning.
  io.run_for(300ms);  // the queue fills; the other connects wait for SYN retries

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(protected_tcp_ping("127.0.0.1:" + std::to_string(target.port()), nullptr, 400ms), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the connect really hung and was not refused early; the upper one
  // leaves 500 ms for slow scheduling.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 900ms);
}

TEST(ProtectedTcpPing, TheLookupCountsInsideTheLimit) {
  Listener listener;
  const tarnwell::helper::Resolver slow = [](const std::string&, std::uint16_t) {
    std::this_thread::sleep_for(1500ms);
    return tw::Result<std::vector<asio::ip::address>>(std::vector{asio::ip::make_address("127.0.0.1")});
  };
  // The abandoned lookup goes on sleeping on a pool thread after the first ping has given up. Even
  // if the second had to wait for that same thread, it would need about 1200 ms for the rest plus
  // 1500 ms of its own, which is still inside 3 s.
  auto lookups = tarnwell::helper::make_lookup_pool();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(protected_tcp_ping("slow.example:" + std::to_string(listener.port()), nullptr, 300ms, slow, lookups.get()),
            std::nullopt);
  // Well below the 1500 ms of the lookup, so the call cannot have waited for it to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 600ms);
  // Within the limit the same lookup gives a measurement.
  EXPECT_TRUE(protected_tcp_ping("slow.example:" + std::to_string(listener.port()), nullptr, 3s, slow, lookups.get()));
}

// Lookups that hang until released, on a pool of two threads: each hung lookup keeps its
// thread past its caller's limit, a later lookup finds none free and ends at its own limit,
// and no thread beyond the two ever runs one.
TEST(ProtectedTcpPing, HungLookupsKeepTheirThreadsAndNoneIsMadeBeyondThePool) {
  Listener listener;
  const std::string port = std::to_string(listener.port());
  // Held through a shared pointer that the resolver copies, because a hung lookup is still using
  // it after its ping has returned.
  struct Hang {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::set<std::thread::id> threads;
  };
  auto hang = std::make_shared<Hang>();
  const tarnwell::helper::Resolver resolve = [hang](const std::string& host, std::uint16_t) {
    std::unique_lock lock(hang->mutex);
    hang->threads.insert(std::this_thread::get_id());
    // Waiting gives up the mutex, so both hung lookups can be in here together and the test can
    // take the lock to release them. The predicate covers spurious wakeups and a gate already
    // open; the 10 s cap ends the wait if the test stops before opening it.
    if (host.starts_with("hung")) hang->released.wait_for(lock, 10s, [&] { return hang->open; });
    return tw::Result<std::vector<asio::ip::address>>(std::vector{asio::ip::make_address("127.0.0.1")});
  };
  auto pool = tarnwell::helper::make_lookup_pool(2);
  // The order matters: the two hung hosts must occupy both threads first, so that the quick one,
  // which would resolve at once, fails only for want of a thread.
  for (const char* host : {"hung1.example:", "hung2.example:", "quick.example:"}) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(protected_tcp_ping(host + port, nullptr, 200ms, resolve, pool.get()), std::nullopt) << host;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 700ms) << host;
  }
  {
    std::lock_guard lock(hang->mutex);
    // Set under the mutex, so a lookup that has just seen the gate closed cannot miss the
    // notification before it sleeps.
    hang->open = true;
    hang->released.notify_all();
  }
  // Once the hung lookups return, their threads serve the next one.
  EXPECT_TRUE(protected_tcp_ping("quick.example:" + port, nullptr, 3s, resolve, pool.get()));
  // Locked again because the quick lookup left over from the loop may still be adding its thread
  // id.
  std::lock_guard lock(hang->mutex);
  EXPECT_LE(hang->threads.size(), 2u);
}

// Three pings sent at once: each is answered with its own hosts, one ping after the other,
// the hosts of one ping side by side.
class PingCommandTest : public LoopFixture {};

TEST_F(PingCommandTest, APingThatArrivesWhileOneRunsWaitsForIt) {
  Listener listener;
  // Counts the lookups in progress and the highest number seen at once.
  struct Flight {
    std::mutex mutex;
    int now = 0;
    int most = 0;
  };
  auto flight = std::make_shared<Flight>();
  auto ctx = context();
  ctx.ping.resolve = [flight](const std::string&, std::uint16_t) -> tw::Result<std::vector<asio::ip::address>> {
    {
      // Held only for the counting; kept through the sleep, it would force the lookups to run one
      // by one.
      std::lock_guard lock(flight->mutex);
      flight->most = std::max(flight->most, ++flight->now);
    }
    // Long enough for the lookups of one ping to overlap, so that the peak can reach all eight.
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(flight->mutex);
    --flight->now;
    return std::vector{asio::ip::make_address("127.0.0.1")};
  };
  start_loop(ctx);
  constexpr int kPings = 3;
  constexpr int kHosts = 8;
  // All three commands go out before any answer is read, so the later ones arrive while the first
  // is still in its 300 ms lookups.
  for (int p = 0; p < kPings; ++p) {
    std::string line = R"({"cmd":"ping","hosts":[)";
    for (int h = 0; h < kHosts; ++h) {
      if (h) line += ",";
      line += "\"p" + std::to_string(p) + "-h" + std::to_string(h) + ".example:" + std::to_string(listener.port()) + "\"";
    }
    ASSERT_TRUE(client_->send_line(line + "]}"));
  }
  for (int p = 0; p < kPings; ++p) {
    auto event = client_->next();
    ASSERT_TRUE(event) << p;
    const auto& results = std::get<HelperEvent::PingResult>(*event).results;
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kHosts));
    // The names carry both the ping and the host number, such as "p1-h3.example", so a mixed or
    // reordered answer would show.
    for (int h = 0; h < kHosts; ++h) {
      EXPECT_EQ(results[h].host, "p" + std::to_string(p) + "-h" + std::to_string(h) + ".example:" +
                                     std::to_string(listener.port()));
      EXPECT_TRUE(results[h].ms);
    }
  }
  {
    std::lock_guard lock(flight->mutex);
    // A lower peak would mean hosts of one ping waited for each other; a higher one, up to 24,
    // that two pings overlapped.
    EXPECT_EQ(flight->most, kHosts);
  }
  client_->close();
  EXPECT_EQ(finish(), "");
}

TEST(PingHosts, SeventyHostsGiveSixtyFourEntriesInOrder) {
  tw::async::Runtime runtime;
  Listener listener;
  const auto open = std::to_string(listener.port());
  const auto shut = std::to_string(closed_port());
  std::vector<std::string> hosts;
  // Even hosts get the open port and odd ones the closed port, so a result moved by one place
  // would not match.
  for (int i = 0; i < 70; ++i) hosts.push_back("h" + std::to_string(i) + ".example:" + (i % 2 ? shut : open));
  // Two exceptions among the odd hosts: h5 points at the open port in the "+" form, while h7 has a
  // port out of range, so its whole text reaches the resolver as the name and fails there.
  hosts[5] = "h5.example:+" + open;
  hosts[7] = "h7.example:99999";
  tarnwell::helper::PingOptions options;
  // Atomic because the hosts of one ping may be looked up on several threads.
  std::atomic<int> lookups{0};
  options.resolve = [&](const std::string& host, std::uint16_t) -> tw::Result<std::vector<asio::ip::address>> {
    ++lookups;
    if (host == "h7.example:99999") return tw::fail("no such host");
    return std::vector{asio::ip::make_address("127.0.0.1")};
  };
  auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  auto done = runtime.block_on([&, tx = tx]() -> asio::awaitable<void> {
    auto op = tarnwell::helper::ping_hosts(hosts, tx, nullptr, runtime.handle(), options);
    co_await std::move(op);
  });
  ASSERT_TRUE(done);
  // Does not wait, so the event must already be queued when ping_hosts finishes.
  auto event = rx.try_recv();
  ASSERT_TRUE(event);
  const auto& results = std::get<HelperEvent::PingResult>(*event).results;
  ASSERT_EQ(results.size(), 64u);
  // The six hosts past the limit are not even looked up.
  EXPECT_EQ(lookups, 64);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].host, hosts[i]);
    // Host 4 answers for being even, host 5 by its exception, and host 7 does not.
    const bool answers = (i % 2 == 0 || i == 5) && i != 7;
    EXPECT_EQ(results[i].ms.has_value(), answers) << hosts[i];
  }
  EXPECT_FALSE(rx.try_recv());  // one event
}

}  // namespace
}  // namespace helper_test
