// Host order, failover between the primary and the fallback fake, and the memory of the
// host that answered.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tw/testing/env.h"
#include "tw/testing/temp_dir.h"
#include "../../src/socket_calls.h"
#include "client_fixture.h"
#include "tw_api/client/text.h"

namespace tw_api::testing {
namespace {

using std::chrono::seconds;
using Order = std::vector<std::size_t>;

// Two fakes stand for the hosts, index 0 the primary and index 1 the fallback; one is taken down,
// muted or given a bad body, and the outcome is read from the result, the request counts, the log
// and host_order(). A GET moves on after any of the network errors tried here, a POST only when
// the connection itself failed, and an HTTP error status moves neither. After a failover the
// fallback leads for 600 seconds by the fixture's clock_, which the tests move by hand. Cases that
// need other roots or time limits build their own agent and client.
const Answer kCountries = Answer::json(R"({"ok":true,"data":{"countries":[{"country":"DE"}]}})");
const Answer kRedeemed = Answer::json(R"({"ok":true,"data":{"plan_slug":"premium","duration_days":30}})");

class FailoverTest : public ClientFixture {
 protected:
  // With the same answer on both hosts the result does not tell which one replied, so the tests
  // look at the request counts.
  void script_both(const std::string& method, const std::string& path, const Answer& a) {
    primary_->answer(method, path, a);
    fallback_->answer(method, path, a);
  }
  // Bodies of ten megabytes take Wine's sockets longer than the short body limit of the
  // other cases.
  void allow_large_bodies() {
    // Replaces the fixture's agent, so it has to run before make_client; a client made earlier
    // would not get the longer limit.
    auto settings = test_agent_settings(ca_->pem());
    settings.response_body_timeout = std::chrono::seconds(30);
    agent_ = std::make_shared<client::CurlAgent>(settings);
  }
};

// The failover happens at second 0, and the order is checked at 0, 300, 599 and 601.
TEST_F(FailoverTest, RefusedGetMovesToTheFallbackWhichLeadsFor600Seconds) {
  script_both("GET", "/v1/countries", kCountries);
  auto client = make_client();
  EXPECT_EQ(client->host_order(), (Order{0, 1}));
  ASSERT_TRUE(primary_->set_down(true));

  // The refused primary costs one warning and the fallback answers within the same call, so the
  // caller sees plain success.
  auto first = client->countries();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->countries.size(), 1u);
  EXPECT_EQ(fallback_->request_count(), 1u);
  const auto warns = lines_with("unreachable");
  // One failover writes one warning. The ASSERT also protects the reads of warns[0] below.
  ASSERT_EQ(warns.size(), 1u);
  const std::string prefix = "WARN api: " + primary_->base_url() + " unreachable (network error: ";
  EXPECT_TRUE(warns[0].starts_with(prefix)) << warns[0];
  EXPECT_TRUE(warns[0].ends_with("), trying the next host")) << warns[0];
#ifdef _WIN32
  // libcurl names the refusal by its own text here; the system's (under Wine none) follows.
  EXPECT_NE(warns[0].find("Couldn't connect to server"), std::string::npos) << warns[0];
#else
  EXPECT_NE(warns[0].find("Connection refused"), std::string::npos) << warns[0];
#endif
  EXPECT_EQ(client->host_order(), (Order{1, 0}));

  // The primary is back, yet the fallback is asked first; its answers do not extend the 600 s.
  ASSERT_TRUE(primary_->set_down(false));
  // If this answer renewed the memory, the fallback would lead until second 900 and the check at
  // 601 would fail.
  clock_.advance(seconds(300));
  ASSERT_TRUE(client->countries());
  EXPECT_EQ(primary_->request_count(), 0u);
  EXPECT_EQ(fallback_->request_count(), 2u);
  // 599 seconds after the failover, the last whole second inside the limit.
  clock_.advance(seconds(299));
  EXPECT_EQ(client->host_order(), (Order{1, 0}));

  clock_.advance(seconds(2));  // 601 s after the failover
  EXPECT_EQ(client->host_order(), (Order{0, 1}));
  ASSERT_TRUE(client->countries());
  // The first request the primary counts: the refused attempt never reached it, and while the
  // fallback led it was not asked.
  EXPECT_EQ(primary_->request_count(), 1u);
  EXPECT_EQ(fallback_->request_count(), 2u);
  EXPECT_EQ(client->host_order(), (Order{0, 1}));
}

// The failover is remembered at second 1000 and the clock then goes back to 500, so the elapsed
// time is -500 seconds. That must count as still within the 600, not as expired.
TEST_F(FailoverTest, AClockBeforeTheRememberedInstantKeepsTheFallbackFirst) {
  script_both("GET", "/v1/countries", kCountries);
  auto client = make_client();
  clock_.advance(seconds(1000));
  ASSERT_TRUE(primary_->set_down(true));
  ASSERT_TRUE(client->countries());
  clock_.advance(seconds(-500));
  EXPECT_EQ(client->host_order(), (Order{1, 0}));
}

// A refused connection proves the host got nothing, so sending the POST again cannot redeem the
// code twice.
TEST_F(FailoverTest, ARefusedPostMovesToTheFallback) {
  script_both("POST", "/v1/billing/redeem", kRedeemed);
  auto client = make_client();
  ASSERT_TRUE(primary_->set_down(true));
  auto r = client->redeem("GIFT-1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->plan_slug, "premium");
  EXPECT_EQ(primary_->request_count(), 0u);
  const auto sent = fallback_->requests();
  ASSERT_EQ(sent.size(), 1u);
  // The second attempt must carry the full body again, not what a first attempt left over.
  EXPECT_EQ(sent[0].body, "{\n  \"code\": \"GIFT-1\"\n}");
  EXPECT_EQ(lines_with("unreachable").size(), 1u);
  EXPECT_EQ(client->host_order(), (Order{1, 0}));
}

// The muted primary takes the request and never answers. It may have acted on it, so the POST must
// not be sent again, while a GET only reads and can be repeated.
TEST_F(FailoverTest, APostWhoseAnswerIsLateFailsAtOnceAGetMovesOn) {
  script_both("POST", "/v1/billing/redeem", kRedeemed);
  script_both("GET", "/v1/countries", kCountries);
  auto client = make_client();
  primary_->set_mute(true);

  auto r = client->redeem("GIFT-1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network()) << r.error().display();
  // The text must not pass for a connect failure, because that is what lets a POST move on.
  EXPECT_FALSE(client::is_connect_failure(r.error().text)) << r.error().text;
  EXPECT_EQ(r.error().display(), "network error: timed out waiting for the response head after 2500 ms");
  // The request did arrive, which is the reason a second attempt could redeem twice.
  EXPECT_EQ(primary_->request_count(), 1u);
  EXPECT_EQ(fallback_->request_count(), 0u);
  EXPECT_TRUE(lines_with("unreachable").empty());
  EXPECT_EQ(client->host_order(), (Order{0, 1}));  // nothing recorded

  // The primary is still mute, so this call first waits out the same time limit and then moves on.
  auto g = client->countries();
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(fallback_->request_count(), 1u);
  EXPECT_EQ(lines_with("unreachable").size(), 1u);
  primary_->set_mute(false);
}

// Here the head arrives and the body stops. With a limit of 1000 ms the stall of 3000 ms fails and
// the one of 200 ms passes, so a slow body alone is no error.
TEST_F(FailoverTest, ABodyThatStallsPastItsTimeoutIsANetworkError) {
  const std::string body = R"({"ok":true,"data":{"countries":[{"country":"DE"},{"country":"FR"}]}})";
  Answer slow = Answer::json(body);
  slow.body_stall = std::chrono::milliseconds(3000);  // past the timeout and a progress tick
  Answer late_but_in_time = Answer::json(body);
  late_but_in_time.body_stall = std::chrono::milliseconds(200);
  primary_->answer("GET", "/v1/countries", slow);
  primary_->answer("POST", "/v1/billing/redeem", slow);
  fallback_->answer("GET", "/v1/countries", late_but_in_time);
  fallback_->answer("POST", "/v1/billing/redeem", kRedeemed);
  auto settings = test_agent_settings(ca_->pem());
  settings.response_body_timeout = std::chrono::milliseconds(1000);
  auto agent = std::make_shared<client::CurlAgent>(settings);
  client::ApiClient client({primary_->base_url(), fallback_->base_url()}, agent, "0.4.21");

  // Once a head has come the host has handled the POST, so the error is returned and the fallback
  // stays unasked.
  auto p = client.redeem("X");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "network error: timed out receiving the response body after 1000 ms");
  EXPECT_EQ(fallback_->request_count(), 0u);

  auto g = client.countries();
  ASSERT_TRUE(g) << g.error().display();
  // Both entries are there, so the body was read to its end after the short stall.
  EXPECT_EQ(g->countries.size(), 2u);
  EXPECT_EQ(lines_with("timed out receiving the response body").size(), 2u);  // the POST, the failover
}

// The fallback holds a good answer for the GET, so a wrong failover would show up as a success.
// The HTML page does not reach the error text; the status stands in for it.
TEST_F(FailoverTest, AServerErrorIsAnAnswerAndNeverFailsOver) {
  primary_->answer("GET", "/v1/countries", Answer::text("<html>oops</html>", 503, "text/html"));
  fallback_->answer("GET", "/v1/countries", kCountries);
  primary_->answer("POST", "/v1/billing/redeem", Answer::json(R"({"error":"down for maintenance"})", 500));
  auto client = make_client();
  auto g = client->countries();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(), "HTTP 503: HTTP 503");
  auto p = client->redeem("X");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "HTTP 500: down for maintenance");
  EXPECT_EQ(fallback_->request_count(), 0u);
  EXPECT_EQ(client->host_order(), (Order{0, 1}));
}

TEST_F(FailoverTest, ABodyOverTheCapIsANetworkErrorTheCapItselfIsRead) {
  allow_large_bodies();
  // With a single host the error comes back to the caller instead of leading to another attempt.
  auto single = make_client({primary_->base_url()});
  // A plain body can announce its length in the head. A chunked one cannot, so the limit must also
  // be kept while the bytes come in.
  for (bool chunked : {false, true}) {
    // The limit is 10 * 1024 * 1024 = 10485760 bytes, so this is one byte too many, 10485761.
    primary_->set_oversize(fake_service::Oversize{.bytes = client::kBodyLimit + 1, .chunked = chunked});
    auto over = single->profile();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "network error: response body larger than 10485760 bytes") << chunked;

    // Exactly at the cap the body is read, and is no envelope.
    primary_->set_oversize(fake_service::Oversize{.bytes = client::kBodyLimit, .chunked = chunked});
    auto at = single->profile();
    ASSERT_FALSE(at);
    // The other error kind shows that the transfer was accepted and only the parsing failed.
    EXPECT_EQ(at.error().kind, client::ApiError::Kind::BadResponse) << at.error().display();
  }

  // A GET moves on past it like past any network failure.
  primary_->set_oversize(fake_service::Oversize{.bytes = client::kBodyLimit + 1, .chunked = true});
  fallback_->answer("GET", "/v1/countries", kCountries);
  auto pair = make_client();
  ASSERT_TRUE(pair->countries());
  EXPECT_EQ(lines_with("response body larger than").size(), 3u);  // two failed calls, one failover
}

TEST_F(FailoverTest, ACertificateOutsideTheRootsIsANetworkError) {
  auto other = TestCa::create("Unrelated CA");
  ASSERT_TRUE(other);
  // Even with the fake's CA where OpenSSL's default paths would find it, only the given
  // roots count.
  tw::testing::TempDir certs("tw-failover-ca");
  ASSERT_FALSE(certs.path().empty());
  const std::string ca_file = (certs.path() / "fake_ca.pem").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // any handshake could look for it.
  std::ofstream(ca_file) << ca_->pem();
  tw::testing::set_env("SSL_CERT_FILE", ca_file.c_str());
  tw::testing::set_env("SSL_CERT_DIR", certs.path().string().c_str());

  // This agent is given only the unrelated root, while the fake presents a certificate from the
  // fixture's own CA.
  auto agent = std::make_shared<client::CurlAgent>(test_agent_settings(other->pem()));
  client::ApiClient client({primary_->base_url()}, agent, "0.4.21");
  primary_->answer("GET", "/v1/countries", kCountries);
  auto r = client.countries();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_NE(r.error().text.find("unable to get local issuer certificate"), std::string::npos) << r.error().text;
  // TCP did connect, so a rejected certificate is kept apart from an unreachable host.
  EXPECT_FALSE(client::is_connect_failure(r.error().text)) << r.error().text;
  EXPECT_EQ(primary_->request_count(), 0u);

  // A certificate for another address fails the same way.
  auto wrong_name = ca_->issue("elsewhere", {"127.0.0.2"}, {"api.tarnwell.example"});
  ASSERT_TRUE(wrong_name);
  auto misnamed = FakeService::start(*wrong_name);
  ASSERT_TRUE(misnamed);
  // The fixture's agent trusts the CA that issued this certificate, so only the address mismatch
  // can make the call fail.
  client::ApiClient to_misnamed({(*misnamed)->base_url()}, agent_, "0.4.21");
  auto m = to_misnamed.countries();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().is_network()) << m.error().display();
  EXPECT_EQ((*misnamed)->request_count(), 0u);
}

// A listener that is never accepted: TCP connects through the backlog, TLS never starts.
class SilentListener {
 public:
  // The port is left at zero, so bind takes a free one and getsockname tells which. If any of the
  // three calls fails, port_ stays 0 and ok() reports it.
  SilentListener() {
    fd_ = tw_api::net::stream_socket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tw_api::net::Length len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentListener() { tw_api::net::close(fd_); }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api"; }
  bool ok() const { return port_ != 0; }

 private:
  tw_api::net::Socket fd_ = tw_api::net::kNoSocket;
  std::uint16_t port_ = 0;
};

// TCP connects at once, so the 300 ms run out during the handshake. That still has to count as
// connecting, or a POST could not move on.
TEST_F(FailoverTest, ATlsHandshakeThatNeverEndsIsAConnectTimeoutAndAPostMovesOn) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  auto settings = test_agent_settings(ca_->pem());
  settings.connect_timeout = std::chrono::milliseconds(300);
  auto agent = std::make_shared<client::CurlAgent>(settings);
  fallback_->answer("POST", "/v1/billing/redeem", kRedeemed);

  // The client with one host exposes the error itself; the pair below shows what the same error
  // leads to.
  client::ApiClient alone({silent.base_url()}, agent, "0.4.21");
  auto r = alone.redeem("GIFT-1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("connect timeout: ")) << r.error().text;
  // The "connect timeout: " text must be recognized here, since the decision to move a POST
  // depends on it.
  EXPECT_TRUE(client::is_connect_failure(r.error().text));
  // TLS never began: nothing of the request can have left.
  EXPECT_TRUE(r.error().unsent);

  client::ApiClient pair({silent.base_url(), fallback_->base_url()}, agent, "0.4.21");
  auto moved = pair.redeem("GIFT-1");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(fallback_->request_count(), 1u);
}

TEST_F(FailoverTest, TheProgramsAgentTrustsOnlyTheCompiledInRoots) {
  primary_->answer("GET", "/v1/countries", kCountries);
  // No roots are passed in, so the agent uses its own, and the fake's CA is not among them. The
  // scripted answer would make the call succeed if the certificate were accepted.
  client::ApiClient client({primary_->base_url()}, client::make_agent("0.4.21"), "0.4.21");
  auto r = client.countries();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_NE(r.error().text.find("unable to get local issuer certificate"), std::string::npos) << r.error().text;
  EXPECT_EQ(primary_->request_count(), 0u);
}

TEST_F(FailoverTest, OneBaseUrlMeansNoFailover) {
  // Trailing slashes are dropped before the list is compared, so both entries are the same host
  // and one index remains.
  auto client = make_client({primary_->base_url() + "//", primary_->base_url()});
  EXPECT_EQ(client->host_order(), (Order{0}));
  ASSERT_TRUE(primary_->set_down(true));
  auto r = client->countries();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_TRUE(client::is_connect_failure(r.error().text)) << r.error().text;
  EXPECT_TRUE(lines_with("unreachable").empty());
  // With no other host to try, the failure appears as the request's own log line and not as an
  // "unreachable" warning.
  EXPECT_EQ(lines_with("WARN GET /v1/countries failed: network error: ").size(), 1u);
}

// The primary refuses and the fallback sends one byte too many. The error returned is the
// fallback's, the last one met, and since no host answered the order stays as it was.
TEST_F(FailoverTest, WhenEveryHostFailsTheLastErrorIsReturnedAndNothingIsRemembered) {
  ASSERT_TRUE(primary_->set_down(true));
  fallback_->set_oversize(fake_service::Oversize{.bytes = client::kBodyLimit + 1});
  allow_large_bodies();
  auto client = make_client();
  auto r = client->countries();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "network error: response body larger than 10485760 bytes");
  EXPECT_EQ(client->host_order(), (Order{0, 1}));
}

// No fixture, as no host is contacted. Without its slashes each entry is empty, and the
// constructor must end the process; EXPECT_DEATH runs it in a child process and looks for the
// message on its error output.
TEST(ApiClientConstruction, AListThatNormalizesToNothingStopsTheProgram) {
  auto agent = std::make_shared<client::CurlAgent>(client::AgentSettings{});
  EXPECT_DEATH(client::ApiClient({"", "/", "///"}, agent, "0.4.21"), "ApiClient needs at least one base URL");
}

}  // namespace
}  // namespace tw_api::testing
