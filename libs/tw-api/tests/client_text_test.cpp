#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw_api/client/agent.h"
#include "tw_api/client/api_error.h"
#include "tw_api/client/compiled_in.h"
#include "tw_api/client/text.h"

namespace {

using namespace tw_api::client;

TEST(ClientText, UrlEncodeKeepsTheUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(url_encode("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
  EXPECT_EQ(url_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(url_encode("&=?#+%"), "%26%3D%3F%23%2B%25");
  EXPECT_EQ(url_encode(std::string("\x00\x7F\xFF", 3)), "%00%7F%FF");
  EXPECT_EQ(url_encode(""), "");
}

TEST(ClientText, NormalizeBaseUrlsDropsSlashesEmptiesAndRepeats) {
  EXPECT_EQ(normalize_base_urls({"x//", "x", "", "/"}), (std::vector<std::string>{"x"}));
  EXPECT_EQ(normalize_base_urls({"https://b.example/api/", "https://a.example/api", "https://b.example/api"}),
            (std::vector<std::string>{"https://b.example/api", "https://a.example/api"}));
  EXPECT_TRUE(normalize_base_urls({}).empty());
}

TEST(ClientText, ConnectFailuresAreToldByTheirPhrases) {
  struct Case {
    std::string text;
    bool connect;
  };
  const std::vector<Case> cases = {
      {"Could not resolve host: api.tarnwell.example", true},
      {"connection failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
       "(Connection refused)",
       true},
      {"Network is UNREACHABLE", true},
      {"connect timeout: Connection timed out after 10001 milliseconds", true},
      {"Timed out connecting to the server", true},
      {"io: timeout: connect", true},
      {"Host not found", true},
      {"timed out waiting for the response head after 30000 ms", false},
      {"response body larger than 10485760 bytes", false},
      {"SSL certificate problem: unable to get local issuer certificate", false},
      {"Recv failure: Connection reset by peer", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_connect_failure(c.text), c.connect) << c.text;
  EXPECT_EQ(CONNECT_FAILURE_PHRASES.front(), "host not found");
  EXPECT_EQ(CONNECT_FAILURE_PHRASES.back(), "timed out connecting");
}

TEST(ClientText, ApiErrorsShowTheirKind) {
  EXPECT_EQ(ApiError::network("x").display(), "network error: x");
  EXPECT_EQ(ApiError::http(401, "Unauthorized").display(), "HTTP 401: Unauthorized");
  EXPECT_EQ(ApiError::bad_response("expected value at line 1 column 1").display(),
            "bad response: expected value at line 1 column 1");
  EXPECT_EQ(ApiError::http(500, "m").to_error().report(), "HTTP 500: m");
}

TEST(ClientCompiledIn, TwoHttpsBaseUrlsAndTheBuildMachinesRoots) {
  const auto urls = compiled_base_urls();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_NE(urls[0], urls[1]);
  for (const auto& url : urls) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/api")) << url;
    EXPECT_EQ(normalize_base_urls({url}), std::vector<std::string>{url});
  }
  const std::string_view roots = compiled_roots();
  std::size_t certificates = 0;
  for (auto at = roots.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = roots.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++certificates;
  }
  EXPECT_GT(certificates, 50u);  // Debian's bundle holds well over a hundred
  EXPECT_EQ(roots.find("PRIVATE KEY"), std::string_view::npos);
  EXPECT_EQ(user_agent_for("0.4.21"), "Tarnwell-Desktop/0.4.21 (windows)");
}

}  // namespace
