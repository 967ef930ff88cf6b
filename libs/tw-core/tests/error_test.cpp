#include <cerrno>

#include <gtest/gtest.h>

#include "tw/result.h"

namespace {

tw::Result<int> parse_port(int raw) {
  if (raw > 65535) return tw::fail("port out of range");
  return raw;
}

tw::Result<int> open_node(int raw) {
  int port = TW_TRY_CTX(parse_port(raw), "read node port");
  return port + 1;
}

tw::Result<int> connect_node(int raw) {
  int port = TW_TRY(with_context(open_node(raw), "connect 203.0.113.7"));
  return port;
}

TEST(Error, ChainShowsOutermostAloneAndEveryContextInReport) {
  auto result = connect_node(70000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "connect 203.0.113.7");
  EXPECT_EQ(result.error().report(), "connect 203.0.113.7: read node port: port out of range");
  EXPECT_EQ(result.error().root(), "port out of range");
}

TEST(Error, SuccessPassesThroughEveryLayer) {
  auto result = connect_node(442);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 443);
}

TEST(Error, RootWithoutContextDisplaysItself) {
  tw::Error error("bad response: x");
  EXPECT_EQ(error.display(), "bad response: x");
  EXPECT_EQ(error.report(), "bad response: x");
  EXPECT_EQ(error.os_code(), 0);
}

TEST(Error, OsErrorCarriesItsCodeAndText) {
  errno = ENOENT;
  tw::Error error = tw::Error::last_os_error("open /var/lib/tarnwell/state");
  EXPECT_EQ(error.os_code(), ENOENT);
  EXPECT_EQ(error.display(), "open /var/lib/tarnwell/state");
#ifndef _WIN32
  EXPECT_EQ(error.report(), "open /var/lib/tarnwell/state: No such file or directory (os error 2)");
#else
  // Windows words its errors itself, and Wine words them otherwise than Windows.
  EXPECT_EQ(error.report(),
            "open /var/lib/tarnwell/state: " + std::system_category().message(ENOENT) + " (os error 2)");
  EXPECT_FALSE(std::system_category().message(ENOENT).empty());
#endif
  EXPECT_EQ(error.kind(), std::error_code(ENOENT, std::system_category()));
}

TEST(Error, KindSurvivesContexts) {
  const auto kind = std::make_error_code(std::errc::timed_out);
  tw::Error error = tw::Error("handshake timeout for 1.2.3.4:443", kind).context("dial node");
  EXPECT_EQ(error.kind(), kind);
  EXPECT_EQ(error.contexts().size(), 1u);
}

}  // namespace
