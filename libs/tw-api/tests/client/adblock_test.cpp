// The conditional download of the ad-block list.
#include <chrono>
#include <memory>
#include <string>

#include "client_fixture.h"

namespace tw_api::testing {
namespace {

using client::AdblockFetch;

const std::string kList = "ads.example\ntracker.example\nmetrics.example\n";

class AdblockTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    client_ = make_client();
    client_->set_token("tok-77");
    client_->set_language("ru");
  }
  void serve(Answer a) { primary_->answer("GET", "/v1/routing/adblock", std::move(a)); }
  fake_service::LoggedRequest last() const { return primary_->requests().back(); }

  std::unique_ptr<client::ApiClient> client_;
};

TEST_F(AdblockTest, AStoredTagIsSentQuotedAndA304MeansNotModified) {
  Answer a = Answer::gzip(kList);
  a.etag = "v41";
  serve(a);
  auto r = client_->fetch_adblock_list("v41");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->not_modified());
  const auto sent = last();
  EXPECT_EQ(sent.target, "/api/v1/routing/adblock");
  ASSERT_NE(sent.header("If-None-Match"), nullptr);
  EXPECT_EQ(*sent.header("If-None-Match"), "\"v41\"");
  ASSERT_NE(sent.header("X-Platform"), nullptr);
  EXPECT_EQ(*sent.header("X-Platform"), "windows");
  ASSERT_NE(sent.header("X-App-Version"), nullptr);
  EXPECT_EQ(*sent.header("X-App-Version"), "0.4.21");
  EXPECT_EQ(sent.header("Accept"), nullptr);
  EXPECT_EQ(sent.header("Accept-Language"), nullptr);
  EXPECT_EQ(sent.header("Authorization"), nullptr);
}

TEST_F(AdblockTest, A200HandsOnTheGzipBytesAndTheTagWithoutQuotes) {
  Answer a = Answer::gzip(kList);
  a.etag = "abc";
  serve(a);
  auto r = client_->fetch_adblock_list(std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_NE(r->updated(), nullptr);
  EXPECT_EQ(r->updated()->body, fake_service::gzip_bytes(kList));  // bytes as sent, not unpacked
  EXPECT_EQ(r->updated()->etag, "abc");
  EXPECT_EQ(last().header("If-None-Match"), nullptr);
}

TEST_F(AdblockTest, TheTagIsKeptOnlyWhenItIsVisibleAscii) {
  struct TagCase {
    std::string etag_header;  // empty: none sent
    std::optional<std::string> kept;
  };
  const std::vector<TagCase> cases = {
      {"", std::nullopt},
      {"\"\"", ""},
      {"\"\"abc\"\"", "abc"},
      {"W/\"w1\"", "W/\"w1"},
      {"plain", "plain"},
      {"\"caf\xC3\xA9\"", std::nullopt},
  };
  for (const auto& c : cases) {
    Answer a = Answer::gzip(kList);
    if (!c.etag_header.empty()) a.headers.emplace_back("ETag", c.etag_header);
    serve(a);
    auto r = client_->fetch_adblock_list(std::nullopt);
    ASSERT_TRUE(r) << c.etag_header << ": " << r.error().display();
    ASSERT_NE(r->updated(), nullptr);
    EXPECT_EQ(r->updated()->etag, c.kept) << c.etag_header;
  }
}

TEST_F(AdblockTest, OtherStatusesAreHttpErrorsWithTheirOwnMessage) {
  serve(Answer::json(R"({"ok":false,"error":"list broken"})", 500));
  auto r = client_->fetch_adblock_list("v1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), client::ApiError::http(500, "adblock list HTTP 500"));
  EXPECT_EQ(r.error().display(), "HTTP 500: adblock list HTTP 500");
  serve(Answer::text("", 204));
  auto empty = client_->fetch_adblock_list(std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "HTTP 204: adblock list HTTP 204");
  EXPECT_EQ(fallback_->request_count(), 0u);
}

TEST_F(AdblockTest, TheListHasA32MiBCap) {
  // Tens of MiB through TLS take longer than the usual test agent's body timeout on a loaded
  // machine under a sanitizer; the cap, not the clock, is what this case checks.
  auto settings = test_agent_settings(ca_->pem());
  settings.response_body_timeout = std::chrono::seconds(60);
  agent_ = std::make_shared<client::CurlAgent>(settings);
  client_ = make_client();
  primary_->set_oversize(fake_service::Oversize{.bytes = 12 * 1024 * 1024, .chunked = true});
  auto big = client_->fetch_adblock_list(std::nullopt);
  ASSERT_TRUE(big) << big.error().display();
  ASSERT_NE(big->updated(), nullptr);
  EXPECT_EQ(big->updated()->body.size(), 12u * 1024 * 1024);

  primary_->set_oversize(fake_service::Oversize{.bytes = client::kAdblockBodyLimit + 1, .chunked = true});
  auto single = make_client({primary_->base_url()});
  auto over = single->fetch_adblock_list(std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "network error: response body larger than 33554432 bytes");
}

TEST_F(AdblockTest, TransportFailuresMoveToTheFallbackAndNoRequestLogLineIsWritten) {
  Answer a = Answer::gzip(kList);
  a.etag = "f1";
  fallback_->answer("GET", "/v1/routing/adblock", a);
  ASSERT_TRUE(primary_->set_down(true));
  auto r = client_->fetch_adblock_list(std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_NE(r->updated(), nullptr);
  EXPECT_EQ(r->updated()->etag, "f1");
  EXPECT_EQ(client_->host_order(), (std::vector<std::size_t>{1, 0}));
  // Only the failover line; neither "ok" nor "failed" for this operation.
  const auto lines = log_->lines();
  ASSERT_EQ(lines.size(), 1u) << lines.back();
  EXPECT_TRUE(lines[0].starts_with("WARN api: " + primary_->base_url() + " unreachable")) << lines[0];

  fallback_->answer("GET", "/v1/routing/adblock", Answer::text("", 502));
  ASSERT_FALSE(client_->fetch_adblock_list(std::nullopt));
  EXPECT_EQ(log_->lines().size(), 1u);
}

}  // namespace
}  // namespace tw_api::testing
