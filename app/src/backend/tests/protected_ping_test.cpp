// The latency ping task on the real backend thread against the HTTPS fake of the service.
#include "backend/protected_ping.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "support.h"

namespace {

using namespace backend_testing;

// The privileged side's ping: no link, an answer that never comes, or an answer.
class PingVpn final : public tv::Vpn {
 public:
  enum class Mode { NoLink, Silent, Answer };
  PingVpn(tw::async::RuntimeHandle runtime, Mode mode, tv::PingAnswer answer)
      : runtime_(runtime), mode_(mode), answer_(std::move(answer)) {}
  tw::async::OneshotReceiver<tv::PrepareResult> ready() override {
    // The result is sent before the receiver is handed back, so whoever waits on ready() finds it
    // already there and start-up is not held up.
    auto [tx, rx] = tw::async::Oneshot<tv::PrepareResult>::make();
    (void)tx.send(tv::PrepareResult{});
    return std::move(rx);
  }
  void start(tw_protocol::StartParams) override {}
  void stop() override {}
  void update_routing(tw_protocol::RoutingSpec) override {}
  void set_adblock(std::shared_ptr<const std::vector<std::string>>) override {}
  std::optional<tw::async::OneshotReceiver<tv::PingAnswer>> ping(std::vector<std::string> hosts) override {
    {
      // This lock has its own block because the Silent branch below locks mu_ again; std::mutex is
      // not recursive, so holding it across both would deadlock.
      std::lock_guard lock(mu_);
      asked_.push_back(hosts);
    }
    // The hosts are recorded before this return, so even the NoLink mode counts as asked once.
    if (mode_ == Mode::NoLink) return std::nullopt;
    auto [tx, rx] = tw::async::Oneshot<tv::PingAnswer>::make();
    if (mode_ == Mode::Silent) {
      std::lock_guard lock(mu_);
      // The sender is kept so that the channel stays open without an answer. That makes the caller
      // run into its own time limit instead of seeing a dropped sender.
      held_.push_back(std::move(tx));
    } else {
      (void)tx.send(answer_);
    }
    return std::move(rx);
  }
  tw::async::BroadcastReceiver<tv::TunnelEvent> subscribe() override { return events_.subscribe(); }
  void shutdown() override {}
  // Returns a copy made under the lock, because the test thread reads the list while the backend
  // may still call ping().
  std::vector<std::vector<std::string>> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  tw::async::RuntimeHandle runtime_;
  Mode mode_;
  tv::PingAnswer answer_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> asked_;
  std::vector<tw::async::OneshotSender<tv::PingAnswer>> held_;
  tw::async::BroadcastSender<tv::TunnelEvent> events_ = tw::async::Broadcast<tv::TunnelEvent>::make(16);
};

// A listening socket on 127.0.0.1; the system completes connects without an accept.
struct Listener {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the next member reads back. Members initialise
  // in declaration order, so io, acceptor and port must stay in this order.
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::uint16_t port = acceptor.local_endpoint().port();
};

// An entry without ms stands for a host that was asked about but has no measured latency.
tw_protocol::PingEntry entry(std::string host, std::optional<std::uint32_t> ms) {
  tw_protocol::PingEntry e;
  e.host = std::move(host);
  e.ms = ms;
  return e;
}

class PingTask : public BackendFixture {
 protected:
  // Starts the backend with the real ping task in place of the scripted one. Without a mode, the
  // VPN from setup() stays in use and ping_vpn_ is not set. It waits for the first ServiceStatus
  // before returning, so that the event lists the tests compare begin with their own command.
  void start_with(std::optional<PingVpn::Mode> mode, tv::PingAnswer answer = {},
                  std::optional<std::string> token = std::nullopt) {
    auto s = setup();
    tb::PingLimits limits;
    // Shortens the wait for the privileged side, so the Silent case ends after 400 ms, well inside
    // the 10 s limit of until_pinging_false.
    limits.helper_answer = 400ms;
    s.tasks->ping = tb::protected_ping_task(limits);
    if (mode) {
      // mode and answer are captured by value because the factory is stored in the setup and must
      // not depend on this function's parameters. The same object is kept in ping_vpn_ so that a
      // test can ask it later what it was asked.
      s.make_vpn = [this, mode, answer](tw::async::RuntimeHandle rt) {
        auto v = std::make_shared<PingVpn>(rt, *mode, answer);
        ping_vpn_ = v;
        return v;
      };
    }
    handle_.emplace(tb::start([this] { ++repaints_; }, std::move(token), "en", std::nullopt, std::move(s)));
    probe_.emplace(*handle_);
    ASSERT_TRUE(probe_->next_of<tb::event::ServiceStatus>());
  }
  // Connects through the stand-in connect flow, which sets the phase to connected.
  void connect() {
    // The script has to be set before the command is sent, because the backend thread may act on
    // Connect at once.
    connect_script_->store(ConnectScript::Succeed);
    send(tb::command::Connect{{"DE"}, {}});
    ASSERT_TRUE(probe_->next_of<tb::event::Conn>());
  }
  // Every event up to and including Pinging(false).
  std::vector<tb::BackendEvent> until_pinging_false(std::chrono::milliseconds limit = 10s) {
    std::vector<tb::BackendEvent> out;
    // One deadline covers the whole wait. A limit for each event would let a steady stream of
    // other events keep the loop alive forever.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Once the deadline has passed, left is zero or negative; the floor of 1 ms keeps the wait
      // positive and still picks up an event that is already queued.
      auto e = probe_->next(std::max(left, 1ms));
      if (!e) {
        // ASSERT macros return void and cannot be used in a function that returns a vector, so the
        // failure is recorded here and the events so far are returned.
        ADD_FAILURE() << "no Pinging(false)";
        return out;
      }
      out.push_back(*e);
      // Pinging(true) marks the start of a run and is passed over; only the inactive one ends the
      // wait.
      if (auto* p = std::get_if<tb::event::Pinging>(&*e); p && !p->active) return out;
    }
  }
  void script_servers(const std::string& servers) {
    service_->answer("GET", "/v1/servers",
                     Answer::json(R"({"ok":true,"data":{"servers":[)" + servers + R"(],"vless_uuid":"u"}})"));
  }
  // Leaves the port field out when port is empty, which exercises the default: de2.example without
  // a port is asked for as de2.example:443.
  static std::string server(int id, const std::string& country, const std::string& host, std::optional<int> port,
                            const std::string& status = "online") {
    std::string s = "{\"id\":" + std::to_string(id) + ",\"hostname\":\"" + host + "\",\"country\":\"" + country +
                    "\",\"status\":\"" + status + "\"";
    if (port) s += ",\"port\":" + std::to_string(*port);
    return s + "}";
  }
  // The result points into the given vector, so the vector must outlive it; passing a temporary
  // would leave the pointer dangling.
  static const tb::event::Pings* pings(const std::vector<tb::BackendEvent>& events) {
    for (const auto& e : events) {
      if (auto* p = std::get_if<tb::event::Pings>(&e)) return p;
    }
    return nullptr;
  }

  std::shared_ptr<PingVpn> ping_vpn_;
};


TEST_F(PingTask, ThePrivilegedSideMeasuresWhileConnected) {
  struct Case {
    const char* name;
    PingVpn::Mode mode;
    tv::PingAnswer answer;
    tb::LatencyMap expected;
    std::string warn;
  };
  // Without an answer the map still names each usable country with an empty latency, rather than
  // being empty itself.
  const tb::LatencyMap unknown{{"DE", std::nullopt}, {"FR", std::nullopt}};
  const std::vector<Case> cases = {
      {"no link", PingVpn::Mode::NoLink, {}, unknown, "WARN helper unavailable for protected ping; latencies unknown"},
      {"silent", PingVpn::Mode::Silent, {}, unknown,
       "WARN protected ping got no answer from the helper; latencies unknown"},
      {"answer", PingVpn::Mode::Answer,
       {entry("de1.example:8443", 30), entry("de2.example:443", 12), entry("fr1.example:443", std::nullopt)},
       {{"DE", 12u}, {"FR", std::nullopt}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Server 4 repeats the address of server 1 under FR, so it is asked for once and counts for
    // DE, the first country to list it. In the answer case DE gets min(30, 12) = 12, while FR
    // stays unknown although de1.example:8443 answered 30. US is in maintenance and appears
    // neither in the request nor in the map.
    script_servers(server(1, "DE", "de1.example", 8443) + "," + server(2, "DE", "de2.example", std::nullopt) + "," +
                   server(3, "FR", "fr1.example", 443) + "," + server(4, "FR", "de1.example", 8443) + "," +
                   server(5, "US", "us1.example", 443, "maintenance"));
    start_with(c.mode, c.answer);
    connect();
    // Takes out what start-up and connecting have logged, so the warning check below sees only
    // lines from the ping.
    log_->take();
    send(tb::command::Ping{true});
    const auto events = until_pinging_false();
    const auto names = kinds(events);
    EXPECT_EQ(names, (std::vector<std::string>{"Pinging", "Pings", "Pinging"}));
    ASSERT_TRUE(pings(events));
    EXPECT_EQ(pings(events)->latency, c.expected);
    ASSERT_EQ(ping_vpn_->asked().size(), 1u);
    EXPECT_EQ(ping_vpn_->asked()[0],
              (std::vector<std::string>{"de1.example:8443", "de2.example:443", "fr1.example:443"}));
    const auto warns = lines_with("latencies unknown");
    if (c.warn.empty()) {
      EXPECT_TRUE(warns.empty());
    } else {
      EXPECT_EQ(warns, std::vector<std::string>{c.warn});
    }
    // Each case needs a new backend with its own PingVpn, so the running one is stopped before the
    // next start_with.
    stop_backend();
  }
}

TEST_F(PingTask, DirectProbesWhileIdle) {
  Listener de, nl;
  std::uint16_t closed;
  {
    // Binds a port and releases it at the end of the block, which yields a number that nothing
    // listens on, so connects to it are refused.
    Listener gone;
    closed = gone.port;
  }
  // DE has one open and one closed port and still gets a value. FR has only the closed port. NL
  // shows that a host name is resolved. US uses the IPv6 loopback, where the IPv4 listener cannot
  // be reached. PL is offline and must be missing from the map, not just unknown.
  script_servers(server(1, "DE", "127.0.0.1", de.port) + "," + server(2, "DE", "127.0.0.1", closed) + "," +
                 server(3, "FR", "localhost", closed) + "," + server(4, "NL", "localhost", nl.port) + "," +
                 server(5, "US", "::1", nl.port) + "," + server(6, "PL", "127.0.0.1", de.port, "offline"));
  // The privileged side is ready to report 1 ms for the closed port, but the empty asked() at the
  // end shows that it is not consulted while there is no connection.
  start_with(PingVpn::Mode::Answer, {entry("127.0.0.1:" + std::to_string(closed), 1)});
  send(tb::command::Ping{false});
  const auto events = until_pinging_false();
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"Pinging", "Pings", "Pinging"}));
  ASSERT_TRUE(pings(events));
  const auto& map = pings(events)->latency;
  std::string seen;
  for (const auto& [country, ms] : map) seen += country + "=" + (ms ? std::to_string(*ms) : "none") + " ";
  EXPECT_EQ(map.size(), 4u) << seen;
  ASSERT_TRUE(map.at("DE"));
  // A loopback connect can take less than a millisecond, yet the reported latency must be at least
  // 1.
  EXPECT_GE(*map.at("DE"), 1u);
  EXPECT_FALSE(map.at("FR"));
  EXPECT_TRUE(map.at("NL"));
  EXPECT_FALSE(map.at("US"));
  EXPECT_EQ(map.count("PL"), 0u);
  EXPECT_TRUE(ping_vpn_->asked().empty());
}

// A toast appears when the ping was forced or the service answered with an error. Only an
// automatic ping that meets a network error stays quiet, so the four cases cover each combination
// of the two flags.
TEST_F(PingTask, FailuresOfTheServerList) {
  struct Case {
    const char* name;
    bool forced;
    bool down;  // a network error; else HTTP 500
    bool toast;
  };
  const Case cases[] = {{"forced, network", true, true, true},
                        {"automatic, network", false, true, false},
                        {"forced, 500", true, false, true},
                        {"automatic, 500", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->answer("GET", "/v1/servers", Answer::json(R"({"ok":false,"error":"boom"})", 500));
    start_with(PingVpn::Mode::NoLink);
    // The service goes down only after start-up, so the network error hits the ping's own request.
    // While it is down, the scripted 500 is not what the client sees.
    ASSERT_TRUE(service_->set_down(c.down));
    send(tb::command::Ping{c.forced});
    const auto events = until_pinging_false();
    const auto names = kinds(events);
    if (c.toast) {
      EXPECT_EQ(names, (std::vector<std::string>{"Pinging", "Toast", "Pinging"}));
      EXPECT_EQ(std::get<tb::event::Toast>(events.at(1)).notice, tb::Notice{tb::notice::PingFailed{}});
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"Pinging", "Pinging"}));
    }
    // Brought back up before the next case, which starts a backend against the same fake.
    ASSERT_TRUE(service_->set_down(false));
    stop_backend();
  }
}

TEST_F(PingTask, ARejectedSessionSignsOut) {
  service_->answer("GET", "/v1/servers", Answer::json(R"({"ok":false,"error":"expired"})", 401));
  // The token makes this a signed-in session, which is what the 401 can expire.
  start_with(PingVpn::Mode::NoLink, {}, "tok");
  send(tb::command::Ping{false});
  const auto names = kinds(until_pinging_false());
  EXPECT_NE(std::find(names.begin(), names.end(), "SessionExpired"), names.end());
  // Even when the session ends, the run must close with Pinging, or the ping would look as if it
  // were still going.
  EXPECT_EQ(names.back(), "Pinging");
}

TEST_F(PingTask, ASecondPingWhileOneRunsIsDropped) {
  // The list answers slowly, so the second command arrives while the first task waits.
  service_->answer("GET", "/v1/servers", [] {
    auto a = Answer::json(R"({"ok":true,"data":{"servers":[],"vless_uuid":"u"}})");
    a.delay = 600ms;
    return a;
  }());
  start_with(PingVpn::Mode::NoLink);
  send(tb::command::Ping{true});
  send(tb::command::Ping{true});
  // The window must outlast the 600 ms delay, so that events of a wrongly accepted second ping
  // would also be caught.
  const auto events = probe_->collect(2s);
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"Pinging", "Pings", "Pinging"}));
  EXPECT_EQ(service_->request_count(), 1u);
  // Free again afterwards.
  send(tb::command::Ping{true});
  // Three events again prove that the mark for a running ping is cleared when the task ends.
  EXPECT_EQ(kinds(until_pinging_false()), (std::vector<std::string>{"Pinging", "Pings", "Pinging"}));
}

}  // namespace
