// The fake itself, driven by cpp-httplib's own client so that it is checked without the
// client it serves.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "fake_service/fake_service.h"
#include "tw/testing/temp_dir.h"

namespace {

using fake_service::Answer;
using fake_service::FakeService;
using fake_service::TestCa;

// The address is the common name too: httplib's client, built with mingw, checks no
// address in the alternative names and falls back to the common name.
constexpr const char* kHostName = "127.0.0.1";

// Returns a fixed marker instead of failing, so a broken body shows up in the caller's comparison
// as a plain mismatch.
std::string gunzip(const std::string& data) {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer instead
  // of the zlib ones.
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  // Each round fills at most 4096 bytes and appends only what was written. Truncated input cannot
  // loop for ever: once inflate can make no progress it returns Z_BUF_ERROR, which ends the loop.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  // Z_STREAM_END comes only after the gzip trailer's checksum and length have matched, so partial
  // output is never returned as good.
  return rc == Z_STREAM_END ? out : "<broken gzip>";
}

// Gives each test its own authority, running service and certificate file, so scripts, logs and
// modes set in one test do not reach the next.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TestCa::create();
    ASSERT_TRUE(made) << made.error().report();
    ca_ = std::make_unique<TestCa>(std::move(*made));
    auto identity = ca_->issue(kHostName, {"127.0.0.1"});
    ASSERT_TRUE(identity) << identity.error().report();
    auto started = FakeService::start(*identity);
    ASSERT_TRUE(started) << started.error().report();
    fake_ = std::move(*started);
    ASSERT_FALSE(certs_.path().empty());
    ca_file_ = (certs_.path() / "fake_ca.pem").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a client opens it.
    std::ofstream(ca_file_) << ca_->pem();
  }

  // The root file is a parameter so that a test can pass a root that did not sign the service's
  // certificate. The 5 s limits keep a service that stays silent from hanging the run.
  std::unique_ptr<httplib::SSLClient> client(const std::string& ca_file) const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", fake_->port());
    c->set_ca_cert_path(ca_file.c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(5);
    c->set_read_timeout(5);
    return c;
  }

  tw::testing::TempDir certs_{"tw-fake-ca"};
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<FakeService> fake_;
  std::string ca_file_;
};

TEST_F(FakeServiceTest, AnswersAsScriptedAndLogsWhatItWasSent) {
  // The script names the path without "/api", while the request below carries "/api" and a query.
  // The match therefore rests on the path alone, with that prefix taken off.
  fake_->answer("POST", "/v1/events", Answer::json(R"({"ok":true,"data":1})", 201));
  auto c = client(ca_file_);
  auto r = c->Post("/api/v1/events?x=a%20b", {{"X-Platform", "windows"}}, "{\n  \"a\": 1\n}", "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true,"data":1})");
  auto other = c->Get("/api/v1/nothing");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(other->body, R"({"ok":false,"error":"not scripted"})");

  auto log = fake_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  // The target keeps its query and its escape: "%20" must not arrive as a space.
  EXPECT_EQ(log[0].target, "/api/v1/events?x=a%20b");
  EXPECT_EQ(log[0].body, "{\n  \"a\": 1\n}");
  // The header was sent as "X-Platform"; finding it under two other spellings shows that lookup
  // ignores case.
  ASSERT_NE(log[0].header("x-platform"), nullptr);
  EXPECT_EQ(*log[0].header("X-PLATFORM"), "windows");
  // The client sent no header of this name, so the log must not show one.
  EXPECT_EQ(log[0].header("REMOTE_ADDR"), nullptr);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].path, "/api/v1/nothing");
}

TEST_F(FakeServiceTest, AResponderAnswersFromTheRequestAndComesBeforeTheScript) {
  fake_->answer("POST", "/v1/auth/login", Answer::json(R"({"ok":true,"data":"scripted"})"));
  // The scripted answer above has different data, so receiving "token" shows that the responder
  // won although both are registered for the same method and path.
  fake_->respond("POST", "/v1/auth/login", [](const fake_service::LoggedRequest& r) {
    return r.body == "right" ? Answer::json(R"({"ok":true,"data":"token"})") : Answer::json(R"({"ok":false})", 401);
  });
  auto c = client(ca_file_);
  auto right = c->Post("/api/v1/auth/login", "right", "text/plain");
  // The query is here to show that a responder, like a script, is matched without it.
  auto wrong = c->Post("/api/v1/auth/login?x=1", "wrong", "text/plain");
  ASSERT_TRUE(right && wrong);
  EXPECT_EQ(right->body, R"({"ok":true,"data":"token"})");
  EXPECT_EQ(wrong->status, 401);
  // Every request is still logged.
  EXPECT_EQ(fake_->request_count(), 2u);
}

TEST(FakeServicePort, StartsOnTheGivenPort) {
  auto ca = TestCa::create();
  ASSERT_TRUE(ca);
  auto identity = ca->issue(kHostName, {"127.0.0.1"});
  ASSERT_TRUE(identity);
  // No port is passed, so the test learns a usable number from the running service instead of
  // fixing one that may be in use.
  auto first = FakeService::start(*identity);
  ASSERT_TRUE(first);
  const std::uint16_t taken = (*first)->port();
  // Destroying the first service has to come before the second start, since both would otherwise
  // want the same port.
  first->reset();
  // The port just freed is given again on request.
  auto again = FakeService::start(*identity, taken);
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ((*again)->port(), taken);
  EXPECT_EQ((*again)->base_url(), "https://127.0.0.1:" + std::to_string(taken) + "/api");
}

TEST(FakeServiceCa, AnAuthorityReadBackFromItsPemIssuesCertificatesAndAMismatchedKeyIsRefused) {
  auto a = TestCa::create();
  auto b = TestCa::create();
  ASSERT_TRUE(a && b);
  // The copy is built from text alone, so it shares no object with the original.
  auto copy = TestCa::from_pem(a->pem(), a->private_key_pem());
  ASSERT_TRUE(copy) << copy.error().report();
  auto issued = copy->issue(kHostName, {"127.0.0.1"});
  ASSERT_TRUE(issued) << issued.error().report();
  // What the copy issues is served and trusted under the original's root.
  auto served = FakeService::start(*issued);
  ASSERT_TRUE(served);
  tw::testing::TempDir certs("tw-fake-ca-copy");
  const std::string ca_file = (certs.path() / "fake_ca_copy.pem").string();
  // The client is given the original's root, not the copy's. The handshake succeeds only if the
  // copy signs with the same key and name.
  std::ofstream(ca_file) << a->pem();
  httplib::SSLClient c("127.0.0.1", (*served)->port());
  c.set_ca_cert_path(ca_file.c_str());
  c.enable_server_certificate_verification(true);
  c.set_connection_timeout(5);
  auto r = c.Get("/api/v1/anything");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  // Nothing is scripted, so 404 is the expected reply; reaching it at all proves that the
  // certificate was accepted.
  EXPECT_EQ(r->status, 404);
  // Another authority's key, or text that is no PEM, is refused.
  EXPECT_FALSE(TestCa::from_pem(a->pem(), b->private_key_pem()));
  EXPECT_FALSE(TestCa::from_pem("not pem", a->private_key_pem()));
}

TEST_F(FakeServiceTest, EtagTurnsIntoNotModifiedAndGzipBodiesComeBackWhole) {
  const std::string list = "ads.example\ntracker.example\n";
  Answer a = Answer::gzip(list);
  // The tag is set without quotes. The service adds them, so the client sees and sends back "v7"
  // in quotes, as HTTP requires.
  a.etag = "v7";
  fake_->answer("GET", "/v1/routing/adblock", a);
  auto c = client(ca_file_);
  auto fresh = c->Get("/api/v1/routing/adblock");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(fresh->get_header_value("ETag"), "\"v7\"");
  // The body must still be compressed when the client hands it over, since gunzip turns plain text
  // into the marker.
  EXPECT_EQ(gunzip(fresh->body), list);
  auto same = c->Get("/api/v1/routing/adblock", {{"If-None-Match", "\"v7\""}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());
  // A tag that differs must bring the full answer again, which rules out a 304 for just any
  // If-None-Match.
  auto older = c->Get("/api/v1/routing/adblock", {{"If-None-Match", "\"v6\""}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
}

TEST_F(FakeServiceTest, DownRefusesAndUpServesAgainOnTheSamePort) {
  const auto port = fake_->port();
  ASSERT_TRUE(fake_->set_down(true));
  auto refused = client(ca_file_)->Get("/api/v1/servers");
  EXPECT_FALSE(refused);
  // The exact error matters: a failed handshake or a read timeout would also give no result, but
  // would not mean that the port refused.
  EXPECT_EQ(refused.error(), httplib::Error::Connection);
  ASSERT_TRUE(fake_->set_down(false));
  EXPECT_EQ(fake_->port(), port);
  auto back = client(ca_file_)->Get("/api/v1/servers");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 404);
  // Two requests were tried and one is counted, because the refused one never reached the service.
  EXPECT_EQ(fake_->request_count(), 1u);
}

TEST_F(FakeServiceTest, MuteHoldsTheAnswerUntilItEnds) {
  fake_->answer("GET", "/v1/servers", Answer::json("{}"));
  fake_->set_mute(true);
  // Get blocks while the service is mute, so it runs on another thread. The 500 ms wait below is
  // well under the client's 5 s read timeout, so a pending result there means the answer is held.
  auto pending = std::async(std::launch::async, [&] { return client(ca_file_)->Get("/api/v1/servers"); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(fake_->request_count(), 1u);  // read and logged, not answered
  // This must come before get, which would otherwise wait until the client's own read timeout ends
  // the request.
  fake_->set_mute(false);
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(FakeServiceTest, OversizeSendsThatManyBytesWithOrWithoutALength) {
  for (bool chunked : {false, true}) {
    // No answer is scripted for the path used here, so the body and its size come from this
    // setting alone.
    fake_->set_oversize(fake_service::Oversize{.bytes = 300'000, .chunked = chunked});
    auto r = client(ca_file_)->Get("/api/v1/countries");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 300'000u);
    // A chunked reply carries no Content-Length, so a client cannot learn the size beforehand and
    // has to count while reading.
    EXPECT_EQ(r->has_header("Content-Length"), !chunked);
  }
}

TEST_F(FakeServiceTest, ACertificateFromAnotherAuthorityIsRefused) {
  auto other = TestCa::create("Another CA");
  ASSERT_TRUE(other);
  const std::string other_file = ca_file_ + ".other";
  std::ofstream(other_file) << other->pem();
  auto r = client(other_file)->Get("/api/v1/servers");
  EXPECT_FALSE(r);
  // The client gives up during the handshake, before it sends any HTTP, so the log stays empty.
  EXPECT_EQ(fake_->request_count(), 0u);
}

}  // namespace
