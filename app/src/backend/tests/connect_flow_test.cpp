// The connect task against the HTTPS fake of the service (answering /v1/connect and
// recording /v1/events) and a tunnel controller that plays a script per start, with the
// verdict limit and the pauses shortened.

#include "backend/connect_flow.h"

#include <stdlib.h>

#include <deque>
#include <regex>
#include <thread>

#include "backend/analytics.h"
#include "backend/connect_cache.h"
#include "backend/dispatch.h"
#include "platform/fake_sealer.h"
#include "support.h"
#include "tw/json/json.h"
#include "vpn/mock_vpn.h"

namespace {

using namespace backend_testing;
namespace notice = tb::notice;

// What the tunnel does after one start.
struct Play {
  // Fail is the default, so a start beyond the end of the script fails without a detail, which the
  // flow counts as a timeout.
  enum Kind { Connect, Fail, Silent } kind = Fail;
  std::optional<std::string> detail;
};

// A tunnel controller that reports whatever the script says. Each start takes one Play off the
// front and sends its states before returning; calls the tests look for go to the journal. The
// mutex guards the script, the hook, the prepared outcome and the recorded starts, since the flow
// may run on a runtime thread while the test thread uses them.
class PlayVpn final : public tv::Vpn {
 public:
  PlayVpn(Journal& journal, tw::async::RuntimeHandle runtime) : journal_(journal), runtime_(std::move(runtime)) {}

  tw::async::OneshotReceiver<tv::PrepareResult> ready() override {
    journal_.add("vpn ready");
    auto [tx, rx] = tw::async::Oneshot<tv::PrepareResult>::make();
    std::lock_guard lock(mu_);
    // The outcome is sent before the receiver is returned, so the flow finds it waiting. Without
    // one, the dropped sender reaches the user as a ConnectFailed toast with the detail
    // "cancelled".
    if (ready_) (void)tx.send(*ready_);
    return std::move(rx);  // no outcome: the sender is dropped unsent
  }
  void start(tw_protocol::StartParams params) override {
    journal_.add("vpn start " + params.server);
    Play play;
    {
      // The lock ends with this block, before events are sent and the hook runs. on_connected
      // takes the same non-recursive mutex, so holding it any longer would deadlock this thread.
      std::lock_guard lock(mu_);
      starts_.push_back(params);
      if (!script_.empty()) {
        play = script_.front();
        script_.pop_front();
      }
    }
    events_.send(tv::TunnelEvent::State{tv::TunnelState::probing, std::nullopt});
    switch (play.kind) {
      case Play::Connect:
        events_.send(tv::TunnelEvent::State{tv::TunnelState::connected, play.detail});
        if (auto hook = on_connected()) hook();
        break;
      case Play::Fail:
        events_.send(tv::TunnelEvent::State{tv::TunnelState::failed, play.detail});
        break;
      case Play::Silent: {
        // Statistics keep coming for five seconds, no verdict.
        auto sender = events_;
        (void)runtime_.spawn([sender]() -> asio::awaitable<void> {
          for (int i = 0; i < 500; ++i) {
            sender.send(tv::TunnelEvent::Stats{static_cast<std::uint64_t>(i), 1});
            auto tick = tw::async::sleep_for(10ms);
            co_await std::move(tick);
          }
        });
        break;
      }
    }
  }
  void stop() override { journal_.add("vpn stop"); }
  void update_routing(tw_protocol::RoutingSpec) override { journal_.add("vpn update_routing"); }
  void set_adblock(std::shared_ptr<const std::vector<std::string>>) override { journal_.add("vpn set_adblock"); }
  std::optional<tw::async::OneshotReceiver<tv::PingAnswer>> ping(std::vector<std::string>) override { return std::nullopt; }
  tw::async::BroadcastReceiver<tv::TunnelEvent> subscribe() override { return events_.subscribe(); }
  void shutdown() override {}

  void script(std::vector<Play> plays) {
    std::lock_guard lock(mu_);
    script_.assign(plays.begin(), plays.end());
  }
  // Runs right after the tunnel reported connected, on the caller's thread.
  void set_on_connected(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_connected_ = std::move(hook);
  }
  std::function<void()> on_connected() const {
    std::lock_guard lock(mu_);
    return on_connected_;
  }
  void ready_with(std::optional<tv::PrepareResult> r) {
    std::lock_guard lock(mu_);
    ready_ = std::move(r);
  }
  std::vector<tw_protocol::StartParams> starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  Journal& journal_;
  tw::async::RuntimeHandle runtime_;
  mutable std::mutex mu_;
  std::deque<Play> script_;
  std::function<void()> on_connected_;
  std::optional<tv::PrepareResult> ready_ = tv::PrepareResult{};
  std::vector<tw_protocol::StartParams> starts_;
  tw::async::BroadcastSender<tv::TunnelEvent> events_ = tw::async::Broadcast<tv::TunnelEvent>::make(256);
};

std::string servers_json(const std::vector<std::string>& hosts) {
  std::string out;
  for (const auto& h : hosts) {
    // For host a.de this gives the public key pk-a.de and the sni sni.a.de, while short_id is sid
    // for each host. Keys that differ by host let a test see that a start request took its values
    // from the right server.
    out += (out.empty() ? "" : ",") + std::string(R"({"hostname":")") + h +
           R"(","vless_config":{"public_key":"pk-)" + h + R"(","short_id":"sid","sni":"sni.)" + h + R"("}})";
  }
  return "[" + out + "]";
}

Answer connect_answer(const std::vector<std::string>& hosts, const std::string& extra = "") {
  return Answer::json(R"({"ok":true,"data":{"servers":)" + servers_json(hosts) +
                      R"(,"vless_uuid":"uuid-1","country":"DE")" + extra + "}}");
}

tw_api::ConnectResponse response_of(const std::vector<std::string>& hosts) {
  tw_api::ConnectResponse r;
  for (const auto& h : hosts) {
    tw_api::ConnectServer s;
    s.hostname = h;
    s.vless_config.public_key = "pk";
    s.vless_config.short_id = "sid";
    s.vless_config.sni = "sni";
    r.servers.push_back(s);
  }
  // Differs from the uuid-1 of connect_answer, so the uuid of a start tells whether its server
  // came from the cache or from the service.
  r.vless_uuid = "uuid-cached";
  r.country = "DE";
  return r;
}

// One event in words: the kind, the notice key of a toast, the state of a Conn.
std::string describe(const tb::BackendEvent& e) {
  if (const auto* t = std::get_if<tb::event::Toast>(&e)) return std::string(tb::text_key(t->notice));
  if (const auto* c = std::get_if<tb::event::Conn>(&e)) {
    if (const auto* up = std::get_if<tb::conn_state::Connected>(&c->state)) {
      return "Connected " + up->country + " " + up->server;
    }
    return std::holds_alternative<tb::conn_state::Connecting>(c->state) ? "Connecting" : "Disconnected";
  }
  if (const auto* s = std::get_if<tb::event::SelectedCountry>(&e)) return "SelectedCountry " + s->country;
  return std::string(tb::kind_name(e));
}

// Runs the real connect flow with a real client against the fake service, and with fakes for
// tunnel, sealer and service control. A test sets the service's answer and the tunnel's script,
// calls run, then compares three traces: the events sent through the emitter, the analytics
// received by the service, and the journal of tunnel calls.
class ConnectFlow : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    service_->answer("POST", "/v1/events", Answer::json(R"({"ok":true,"data":null})"));
    auto [tx, rx] = tw::async::UnboundedQueue<tb::BackendEvent>::make();
    rx_.emplace(std::move(rx));
    vpn_ = std::make_shared<PlayVpn>(journal_, rt_.handle());
    state_ = std::make_shared<tb::BackendState>();
    state_->runtime = rt_.handle();
    state_->emitter.events = tx;
    state_->api = make_client();
    state_->data_dir = std::make_shared<const fs::path>(dir_);
    state_->vpn = vpn_;
    state_->sealer = platform::make_fake_sealer();
    state_->service = std::make_shared<FakeServiceControl>(journal_);
  }
  void TearDown() override {
    // Waits for the analytics sender to finish before the base fixture is torn down, so no post is
    // still under way then.
    EXPECT_TRUE(settled());
    ServiceFixture::TearDown();
  }

  // Blocks until the flow has ended, using timings_ as the test last set them. A connect in which
  // no server works still returns a value; its failure shows in events and analytics, and the
  // assertion trips only on an error returned by the flow itself.
  void run(std::vector<std::string> countries, tw_protocol::RoutingSpec routing = {}) {
    auto r = rt_.block_on([&] { return tb::connect(state_, countries, routing, timings_); });
    ASSERT_TRUE(r) << r.error().report();
  }
  // Drains the queue, so a second call returns just what came since the first. The full events are
  // kept in all_, where a test can compare fields that describe leaves out; its indexes count from
  // the start of the test unless all_ is cleared.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto e = rx_->try_recv()) {
      all_.push_back(*e);
      out.push_back(describe(*e));
    }
    return out;
  }
  // The sender has posted everything queued.
  bool settled() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      bool empty;
      {
        std::lock_guard lock(state_->analytics_queue_mu);
        empty = state_->analytics_queue.empty();
      }
      // Both conditions are needed: the queue can be empty while the sender is still posting the
      // last event it took out.
      if (empty && !state_->analytics_sender_running.load()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  std::vector<tw::json::Value> posted() {
    EXPECT_TRUE(settled());
    std::vector<tw::json::Value> out;
    for (const auto& r : service_->requests()) {
      if (r.path != "/api/v1/events") continue;
      auto v = tw::json::from_json<tw::json::Value>(r.body);
      // Bodies that do not parse are left out, so a broken post shows up as a missing entry in
      // posted_summary. Posts pile up over several runs in one test unless clear_requests is
      // called between them.
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }
  static std::string text(const tw::json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : "<none>";
  }
  std::vector<std::string> posted_summary() {
    std::vector<std::string> out;
    for (const auto& v : posted()) {
      std::string line = text(v, "event_type");
      if (v.find("error_reason")) line += " " + text(v, "error_reason");
      out.push_back(line);
    }
    return out;
  }
  std::size_t connect_requests() const {
    std::size_t n = 0;
    for (const auto& r : service_->requests()) n += r.path == "/api/v1/connect" ? 1 : 0;
    return n;
  }
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (const auto& line : journal_.lines()) {
      // 10 is the length of the prefix "vpn start ", blank included, which leaves the host name.
      if (line.starts_with("vpn start ")) out.push_back(line.substr(10));
    }
    return out;
  }

  // Members are destroyed in reverse order: the state and the tunnel go before journal_, to which
  // PlayVpn holds a reference, and the runtime goes last. Keep rt_ and journal_ at the top.
  tw::async::Runtime rt_{{.workers = 2, .name = "connect-test"}};
  Journal journal_;
  std::shared_ptr<PlayVpn> vpn_;
  tb::StatePtr state_;
  std::optional<tw::async::UnboundedReceiver<tb::BackendEvent>> rx_;
  std::vector<tb::BackendEvent> all_;
  // A verdict that a loaded machine (or a sanitizer) still meets in time; the timeout case
  // sets its own short one.
  tb::ConnectTimings timings_{.verdict = 2s, .pause = 5ms};
};

TEST_F(ConnectFlow, FirstServerConnectsUnderOneSessionId) {
  service_->answer("GET", "/v1/connect", connect_answer({"a.de", "b.de"}));
  vpn_->script({{Play::Connect, "shown-a"}});
  run({"DE", "NL"});
  // The tunnel's detail shown-a becomes the name in the Connected event, while active_connection
  // and the analytics keep the host name a.de.
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus", "Connected DE shown-a"}));
  EXPECT_EQ(starts(), (std::vector<std::string>{"a.de"}));
  EXPECT_EQ(state_->phase.load(), tb::kConnected);
  {
    std::lock_guard lock(state_->active_connection_mu);
    ASSERT_TRUE(state_->active_connection);
    EXPECT_EQ(state_->active_connection->country, "DE");
    EXPECT_EQ(state_->active_connection->server_hostname, "a.de");
  }
  EXPECT_TRUE(fs::exists(dir_ / "connect-DE.json"));

  const auto sent = posted();
  ASSERT_EQ(posted_summary(), (std::vector<std::string>{"connect_started", "node_attempt", "node_success",
                                                        "connect_succeeded"}));
  const std::string session = text(sent[0], "session_id");
  EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << session;
  for (const auto& v : sent) {
    EXPECT_EQ(text(v, "session_id"), session);
    EXPECT_EQ(text(v, "country_code"), "de");
  }
  // outcome belongs to results, so the start and the attempt have none; attempt_number belongs to
  // a single server, so the closing connect_succeeded has none.
  EXPECT_EQ(sent[0].find("outcome"), nullptr);
  EXPECT_EQ(sent[1].find("outcome"), nullptr);
  EXPECT_EQ(*sent[1].find("attempt_number")->as_u64(), 1u);
  EXPECT_EQ(*sent[2].find("attempt_number")->as_u64(), 1u);
  EXPECT_EQ(text(sent[2], "outcome"), "success");
  EXPECT_EQ(text(sent[3], "server_hostname"), "a.de");
  EXPECT_NE(sent[3].find("duration_ms"), nullptr);
  EXPECT_EQ(sent[3].find("attempt_number"), nullptr);
}

TEST_F(ConnectFlow, TheStartRequestCarriesTheFixedValues) {
  service_->answer("GET", "/v1/connect", connect_answer({"a.de", "b.de"}));
  // The first start fails so that two requests can be compared: the loop checks what they share,
  // the lines after it what b.de must bring from its own entry.
  vpn_->script({{Play::Fail, "no"}, {Play::Connect, std::nullopt}});
  tw_protocol::RoutingSpec routing;
  routing.direct_suffixes = {"example.de"};
  run({"DE"}, routing);
  const auto sent = vpn_->starts();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& p : sent) {
    EXPECT_EQ(p.port, 443);
    EXPECT_EQ(p.mtu, 1400);
    EXPECT_EQ(p.flow, "xtls-rprx-vision");
    EXPECT_EQ(p.dns, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(p.fingerprint, "chrome");
    EXPECT_FALSE(p.probe.has_value());
    EXPECT_EQ(p.uuid, "uuid-1");
    EXPECT_EQ(p.routing, routing);
  }
  EXPECT_EQ(sent[1].server, "b.de");
  EXPECT_EQ(sent[1].sni, "sni.b.de");
  EXPECT_EQ(sent[1].public_key, "pk-b.de");
  EXPECT_EQ(sent[1].short_id, "sid");
  // Connected without a detail shows the host name.
  EXPECT_EQ(events().back(), "Connected DE b.de");

  // chrome is what a request gets when the answer names no fingerprint; one named by the answer
  // wins.
  auto answer = response_of({"x"});
  answer.fingerprint = "firefox";
  EXPECT_EQ(tb::build_start_params(answer, answer.servers[0], {}).fingerprint, "firefox");
}

TEST_F(ConnectFlow, AllServersOfDeFailAndNlConnects) {
  service_->answer("GET", "/v1/connect", connect_answer({"a", "b"}));
  // The fake gives the same two hosts for either country, so the third start is a again, now for
  // NL. The trying-next toast appears once, between a and b: after b DE has no server left, and
  // the switch to NL is announced by CountryFailover instead. The two failed starts account for
  // the two stops counted below.
  vpn_->script({{Play::Fail, "boom"}, {Play::Fail, "bang"}, {Play::Connect, std::nullopt}});
  run({"DE", "NL"});
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus", "toast_trying_next",
                                                "toast_country_failover", "SelectedCountry NL",
                                                "toast_connected_via_fallback", "Connected NL a"}));
  EXPECT_EQ(all_[3], tb::BackendEvent(tb::event::Toast{notice::CountryFailover{"DE", "NL"}}));
  EXPECT_EQ(all_[5], tb::BackendEvent(tb::event::Toast{notice::ConnectedViaFallback{"DE", "NL"}}));
  EXPECT_EQ(posted_summary(),
            (std::vector<std::string>{"connect_started", "node_attempt", "node_failed tunnel_failed", "node_attempt",
                                      "node_failed tunnel_failed", "node_attempt", "node_success",
                                      "connect_succeeded"}));
  const auto sent = posted();
  EXPECT_EQ(text(sent[2], "server_hostname"), "a");
  EXPECT_EQ(text(*sent[2].find("metadata"), "detail"), "boom");
  EXPECT_EQ(text(sent[7], "country_code"), "nl");
  EXPECT_EQ(journal_.count("vpn stop"), 2u);
}

TEST_F(ConnectFlow, CachedServersGoFirstThenTheServiceIsAsked) {
  // DE has a cached list, so c1 and c2 are started first. Once both fail, the service is asked for
  // DE itself before NL gets a turn, and its s1 connects.
  tarnwell::store::write_connect_cache(dir_, "DE", response_of({"c1", "c2"}), state_->sealer.get());
  service_->answer("GET", "/v1/connect", connect_answer({"s1"}));
  vpn_->script({{Play::Fail, "x"}, {Play::Fail, "y"}, {Play::Connect, std::nullopt}});
  run({"DE", "NL"});
  EXPECT_EQ(starts(), (std::vector<std::string>{"c1", "c2", "s1"}));
  EXPECT_EQ(vpn_->starts()[0].uuid, "uuid-cached");
  EXPECT_EQ(vpn_->starts()[2].uuid, "uuid-1");
  EXPECT_EQ(events().back(), "Connected DE s1");
  // The background refresh and the direct request.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (connect_requests() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(connect_requests(), 2u);
}

TEST_F(ConnectFlow, ACachedEmptyListAsksTheServiceAtOnce) {
  tarnwell::store::write_connect_cache(dir_, "DE", response_of({}), state_->sealer.get());
  service_->answer("GET", "/v1/connect", connect_answer({"s1"}));
  vpn_->script({{Play::Connect, std::nullopt}});
  run({"DE"});
  EXPECT_EQ(starts(), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus", "Connected DE s1"}));
}

TEST_F(ConnectFlow, A503MovesToTheNextCountryAndAllFail) {
  service_->answer("GET", "/v1/connect", Answer::json(R"({"ok":false,"error":"busy"})", 503));
  run({"DE", "NL"});
  // One failover toast for two refused countries: NL is the last, so the all-failed toast follows
  // it. No node_attempt is posted, since no server was ever named.
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus", "toast_country_failover",
                                                "toast_all_failed", "Disconnected"}));
  EXPECT_EQ(state_->phase.load(), tb::kIdle);
  EXPECT_EQ(posted_summary(), (std::vector<std::string>{"connect_started", "node_failed api_connect",
                                                        "node_failed api_connect", "connect_failed all_failed"}));
  const auto sent = posted();
  const auto display = tw_api::client::ApiError::http(503, "busy").display();
  EXPECT_EQ(text(*sent[1].find("metadata"), "detail"), display);
  // The closing event lists the countries tried in order, while its country_code is the first of
  // them, de.
  EXPECT_EQ(text(*sent[3].find("metadata"), "detail"), "DE,NL");
  EXPECT_EQ(text(sent[3], "country_code"), "de");
  EXPECT_EQ(lines_with("connect(DE) failed: " + display).size(), 1u);
  EXPECT_TRUE(starts().empty());
}

TEST_F(ConnectFlow, A401EndsDisconnectedAndSignsOutOnlyWithAToken) {
  for (const bool with_token : {false, true}) {
    SCOPED_TRACE(with_token);
    service_->clear_requests();
    service_->answer("GET", "/v1/connect", Answer::json(R"({"ok":false,"error":"expired"})", 401));
    state_->api->set_token(with_token ? std::optional<std::string>("tok") : std::nullopt);
    run({"DE", "NL"});
    std::vector<std::string> want{"Connecting", "ServiceStatus"};
    if (with_token) want.push_back("SessionExpired");
    want.push_back("Disconnected");
    EXPECT_EQ(events(), want);
    EXPECT_EQ(state_->api->token().has_value(), false);
    // One request for two countries: a 401 ends the whole connect where a 503 moves on to NL. The
    // token is gone afterwards in both passes, in the second because the flow removed it.
    EXPECT_EQ(connect_requests(), 1u);
    EXPECT_EQ(posted_summary(), (std::vector<std::string>{"connect_started"}));
  }
}

TEST_F(ConnectFlow, AnotherVpnEndsTheConnectAndLeavesTheNextServerUntouched) {
  service_->answer("GET", "/v1/connect", connect_answer({"a", "b", "c"}));
  vpn_->script({{Play::Fail, "x"}, {Play::Fail, "other-vpn:17"}});
  run({"DE", "NL"});
  // The text after the colon, 17, becomes the argument of the OtherVpn toast. Server b gets
  // connect_failed other_vpn in place of node_failed, and neither c nor NL is tried.
  EXPECT_EQ(starts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus", "toast_trying_next", "toast_other_vpn",
                                                "Disconnected"}));
  EXPECT_EQ(all_[3], tb::BackendEvent(tb::event::Toast{notice::OtherVpn{"17"}}));
  EXPECT_EQ(posted_summary(), (std::vector<std::string>{"connect_started", "node_attempt", "node_failed tunnel_failed",
                                                        "node_attempt", "connect_failed other_vpn"}));
  EXPECT_EQ(text(posted()[4], "server_hostname"), "b");
  EXPECT_EQ(state_->phase.load(), tb::kIdle);
}

TEST_F(ConnectFlow, OtherVpnPrefixRules) {
  struct Case {
    std::optional<std::string> detail;
    std::vector<std::string> analytics;
    std::string last_event;
  };
  // The colon decides: "other-vpn:" counts even with nothing after it and gives a toast with an
  // empty argument, while "other-vpn" without it is an ordinary tunnel failure.
  const std::vector<Case> cases{
      {"other-vpn:", {"connect_started", "node_attempt", "connect_failed other_vpn"}, "Disconnected"},
      {"other-vpn", {"connect_started", "node_attempt", "node_failed tunnel_failed", "connect_failed all_failed"},
       "Disconnected"},
      // A failed state without a detail counts as a timeout.
      {std::nullopt, {"connect_started", "node_attempt", "node_failed timeout", "connect_failed all_failed"},
       "Disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.value_or("<none>"));
    service_->clear_requests();
    // A server list cached by an earlier row would send this one down the path of
    // CachedServersGoFirstThenTheServiceIsAsked instead of the plain request this table is about.
    fs::remove(dir_ / "connect-DE.json");
    service_->answer("GET", "/v1/connect", connect_answer({"a"}));
    vpn_->script({{Play::Fail, c.detail}});
    run({"DE"});
    auto got = events();
    EXPECT_EQ(got.back(), c.last_event);
    EXPECT_EQ(posted_summary(), c.analytics);
  }
  EXPECT_EQ(all_[2], tb::BackendEvent(tb::event::Toast{notice::OtherVpn{""}}));
}

TEST_F(ConnectFlow, ASilentServerTimesOutAlthoughStatsKeepArriving) {
  service_->answer("GET", "/v1/connect", connect_answer({"quiet"}));
  vpn_->script({{Play::Silent, std::nullopt}});
  // Short enough to end long before the five seconds of statistics. If each statistic restarted
  // the wait, the flow would last until they stopped, past the 3 s bound below.
  timings_.verdict = 300ms;
  const auto begun = std::chrono::steady_clock::now();
  run({"DE"});
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, timings_.verdict);
  EXPECT_LT(took, 3s);  // the statistics run for five seconds and do not extend the wait
  EXPECT_EQ(posted_summary(), (std::vector<std::string>{"connect_started", "node_attempt", "node_failed timeout",
                                                        "connect_failed all_failed"}));
  EXPECT_EQ(posted()[2].find("metadata"), nullptr);
  EXPECT_EQ(events().back(), "Disconnected");
}

TEST_F(ConnectFlow, ReadyDeniedFailedOrClosed) {
  struct Case {
    const char* name;
    std::optional<tv::PrepareResult> ready;
    std::string toast;
    std::vector<std::string> analytics;
    std::string detail;
  };
  // Denied is reported by a toast alone; the other two also post connect_failed helper_unavailable
  // with their detail. In each row Disconnected comes before the toast, and neither a
  // ServiceStatus event nor a connect request to the service is made.
  const std::vector<Case> cases{
      {"denied", tv::PrepareResult(std::unexpected(tv::PrepareError::denied())), "toast_admin_denied",
       {"connect_started"}, ""},
      {"failed", tv::PrepareResult(std::unexpected(tv::PrepareError::failed("no link"))), "toast_connect_failed",
       {"connect_started", "connect_failed helper_unavailable"}, "no link"},
      {"closed", std::nullopt, "toast_connect_failed", {"connect_started", "connect_failed helper_unavailable"},
       "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clear_requests();
    vpn_->ready_with(c.ready);
    run({"DE"});
    EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "Disconnected", c.toast}));
    EXPECT_EQ(posted_summary(), c.analytics);
    if (!c.detail.empty()) {
      EXPECT_EQ(all_.back(), tb::BackendEvent(tb::event::Toast{notice::ConnectFailed{c.detail}}));
      EXPECT_EQ(text(*posted()[1].find("metadata"), "detail"), c.detail);
    }
    all_.clear();
    EXPECT_EQ(connect_requests(), 0u);
    EXPECT_EQ(state_->phase.load(), tb::kIdle);
  }
}

TEST_F(ConnectFlow, AnEmptyCountryList) {
  run({});
  // With nothing to try there is no all-failed toast and no connect_failed either, just the return
  // to Disconnected.
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus", "Disconnected"}));
  const auto sent = posted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(text(sent[0], "event_type"), "connect_started");
  EXPECT_EQ(sent[0].find("country_code"), nullptr);
  EXPECT_EQ(connect_requests(), 0u);
}

TEST_F(ConnectFlow, AbortDuringAnAttemptSendsNothingMore) {
  service_->answer("GET", "/v1/connect", connect_answer({"quiet", "next"}));
  vpn_->script({{Play::Silent, std::nullopt}});
  // Longer than the test lasts, so the attempt ends by the abort and not by a verdict.
  timings_.verdict = 10s;
  auto task = rt_.spawn([this] { return tb::connect(state_, {"DE"}, {}, timings_); });
  // Waiting for the start makes sure the abort hits the flow during the attempt and not before it.
  ASSERT_TRUE(journal_.wait_for("vpn start quiet"));
  task.abort();
  (void)task.wait();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events(), (std::vector<std::string>{"Connecting", "ServiceStatus"}));
  // An aborted flow sends no stop itself, so whoever aborts it must see to the tunnel.
  EXPECT_EQ(journal_.count("vpn stop"), 0u);
  EXPECT_EQ(posted_summary(), (std::vector<std::string>{"connect_started", "node_attempt"}));
  EXPECT_EQ(starts(), (std::vector<std::string>{"quiet"}));
}

TEST_F(ConnectFlow, AdblockOnSetsTheListBeforeTheFirstStart) {
  service_->answer("GET", "/v1/routing/adblock", Answer::gzip("ads.example\ntrack.example\n"));
  service_->answer("GET", "/v1/connect", connect_answer({"a"}));
  vpn_->script({{Play::Connect, std::nullopt}});
  tw_protocol::RoutingSpec routing;
  routing.adblock = true;
  run({"DE"}, routing);
  const int set = journal_.index_of("vpn set_adblock");
  // A negative index means the call never happened; without this check the comparison below would
  // pass for a list that was never set.
  ASSERT_GE(set, 0);
  EXPECT_LT(set, journal_.index_of("vpn start a"));
  EXPECT_EQ(events().back(), "Connected DE a");
}

// The real mock controller: the server named in TARNWELL_MOCK_FAIL fails, the next connects.
TEST_F(ConnectFlow, EndToEndWithTheMockController) {
  set_env("TARNWELL_MOCK_FAIL", "first.de");
  state_->vpn = std::make_shared<tv::MockVpn>(rt_.handle(), tv::MockVpnOptions{.connect_delay = 20ms,
                                                                               .stats_period = 10ms});
  service_->answer("GET", "/v1/connect", connect_answer({"first.de", "second.de"}));
  timings_.verdict = 2s;
  run({"DE"});
  // Cleared again so that later tests in the same process do not inherit it. A failed assertion
  // inside run returns from run alone, so this line is still reached.
  set_env("TARNWELL_MOCK_FAIL", nullptr);
  const auto got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().starts_with("Connected DE ")) << got.back();
  EXPECT_EQ(std::count(got.begin(), got.end(), "toast_trying_next"), 1);
  EXPECT_EQ(posted_summary(), (std::vector<std::string>{"connect_started", "node_attempt", "node_failed tunnel_failed",
                                                        "node_attempt", "node_success", "connect_succeeded"}));
  EXPECT_EQ(text(posted()[3], "server_hostname"), "second.de");
  state_->vpn->stop();
}

// Only a two-letter code names a cache file; "../x" would reach outside the data folder.
TEST_F(ConnectFlow, OnlyTwoAsciiLettersNameACacheFile) {
  EXPECT_EQ(tarnwell::store::connect_cache_name("DE"), "connect-DE.json");
  EXPECT_EQ(tarnwell::store::connect_cache_name("nl"), "connect-nl.json");
  // D1 and /E have the right length but are not two letters. The last entry is an accented
  // capital, two bytes in UTF-8, followed by E; the literal is split because E is a hex digit and
  // would otherwise be read as part of the escape before it.
  for (const char* bad : {"", "D", "DEU", "../x", "..", "D1", "/E", "\xc3\x89" "E"}) {
    EXPECT_FALSE(tarnwell::store::connect_cache_name(bad).has_value()) << bad;
  }
  // The data folder sits one level below dir_, so a file written beside it shows up in the listing
  // of dir_ at the end. The connect itself still works with such a code; it just has no cache.
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  state_->data_dir = std::make_shared<const fs::path>(data);
  service_->answer("GET", "/v1/connect", connect_answer({"a"}));
  vpn_->script({{Play::Connect, std::nullopt}});
  run({"../x"});
  EXPECT_EQ(events().back(), "Connected ../x a");
  EXPECT_TRUE(fs::is_empty(data));
  std::vector<fs::path> top;
  for (const auto& e : fs::directory_iterator(dir_)) top.push_back(e.path());
  EXPECT_EQ(top, (std::vector<fs::path>{data}));
  EXPECT_FALSE(tarnwell::store::read_connect_cache(data, "../x").has_value());
}

// The connect task as the dispatcher runs it, noting in the journal when it has ended
// (also by an abort, which unwinds it).
asio::awaitable<void> noted_connect(Journal& journal, tb::StatePtr s, std::vector<std::string> countries,
                                    tb::ConnectTimings timings) {
  // Declared ahead of the flow, so it is destroyed after it: "flow ended" is noted when the flow
  // object itself is gone.
  struct Noted {
    Journal& journal;
    ~Noted() { journal.add("flow ended"); }
  } noted{journal};
  auto flow = tb::connect(std::move(s), std::move(countries), {}, timings);
  co_await std::move(flow);
}

// The tunnel reports connected at the instant the user presses Disconnect: whichever the
// flow sees first, it ends with the tunnel stopped and Disconnected the last state shown.
TEST_F(ConnectFlow, ADisconnectAsTheTunnelComesUpEndsDisconnected) {
  // dispatch starts the connect through this function, so replacing it is enough to give the flow
  // the short timings and the closing note.
  state_->tasks.connect = [this](tb::StatePtr s, std::vector<std::string> countries, tw_protocol::RoutingSpec) {
    return noted_connect(journal_, std::move(s), std::move(countries), timings_);
  };
  service_->answer("GET", "/v1/connect", connect_answer({"fast"}));
  std::thread press;
  // The press comes from a thread of its own, so that it runs beside the flow. Called directly in
  // the hook, dispatch would run inside start, before the flow could go on, and there would be no
  // race to test.
  vpn_->set_on_connected([&] { press = std::thread([this] { tb::dispatch(state_, tb::command::Disconnect{}); }); });
  // Which side comes first varies with the scheduling, so one round would show little; many rounds
  // give both orders a chance to occur.
  for (std::size_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = journal_.lines().size();
    vpn_->script({{Play::Connect, std::nullopt}});
    tb::dispatch(state_, tb::command::Connect{{"DE"}, {}});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (journal_.count("flow ended") < round + 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(journal_.count("flow ended"), round + 1);
    // The flow has ended, so start has returned and press has been assigned by the hook. Joining
    // it makes sure that the Disconnect has done its part before events and state are examined.
    ASSERT_TRUE(press.joinable());
    press.join();
    std::vector<std::string> shown;  // the connection states posted
    for (auto& e : events()) {
      if (e == "Connecting" || e == "Disconnected" || e.starts_with("Connected ")) shown.push_back(e);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Disconnected") << ::testing::PrintToString(shown);
    const auto lines = journal_.lines();
    // The search begins at this round's start and goes on to a later stop, so a stop from an
    // earlier round cannot satisfy the check.
    const auto start = std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), "vpn start fast");
    ASSERT_NE(start, lines.end());
    EXPECT_NE(std::find(start, lines.end(), "vpn stop"), lines.end()) << "the tunnel was left running";
    EXPECT_EQ(state_->phase.load(), tb::kIdle);
    std::lock_guard lock(state_->active_connection_mu);
    EXPECT_FALSE(state_->active_connection.has_value());
  }
  // The rounds queued hundreds of analytics events; the sender catches up before the end,
  // within 30 s (six waits of settled's 5 s).
  bool caught_up = false;
  // TearDown waits for a single span of 5 s, which so long a queue could exceed.
  for (int i = 0; i < 6 && !caught_up; ++i) caught_up = settled();
  EXPECT_TRUE(caught_up) << "analytics events still queued";
}

}  // namespace
