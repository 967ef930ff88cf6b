// What the environment may not change about a request: proxy variables do not reroute it,
// and a key-log file named by SSLKEYLOGFILE receives no TLS secrets once the program's start
// has dropped the variable. A program of its own: libcurl opens the key log when it is set
// up, at the first agent of the process, which must be this test's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fake_service/fake_service.h"
#include "tw/testing/env.h"
#include "tw/testing/temp_dir.h"
#include "tw_api/client/agent.h"
#include "tw_api/client/environment.h"

namespace {

namespace fs = std::filesystem;
using fake_service::Answer;
using fake_service::FakeService;
using fake_service::TestCa;
using tw::testing::set_env;
using tw::testing::unset_env;

TEST(AgentEnvironment, ProxyVariablesAndTheKeyLogFileHaveNoEffect) {
  const fs::path dir = tw::testing::make_temp_dir("tw-agent-env");
  ASSERT_FALSE(dir.empty());
  const fs::path key_log = dir / "keys.log";
  set_env("SSLKEYLOGFILE", key_log.string().c_str());
  tw_api::client::drop_key_log_variable();  // as main does first
  EXPECT_EQ(std::getenv("SSLKEYLOGFILE"), nullptr);

  // Every variable libcurl reads for an https URL points at a port where nothing listens;
  // none excludes the loopback host.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) set_env(name, "http://127.0.0.1:1");
  for (const char* name : {"no_proxy", "NO_PROXY"}) unset_env(name);

  auto ca = TestCa::create();
  ASSERT_TRUE(ca) << ca.error().report();
  auto identity = ca->issue("127.0.0.1", {"127.0.0.1"});
  ASSERT_TRUE(identity) << identity.error().report();
  auto fake = FakeService::start(*identity);
  ASSERT_TRUE(fake) << fake.error().report();
  (*fake)->answer("GET", "/v1/status", Answer::json(R"({"ok":true,"data":{}})"));

  tw_api::client::CurlAgent agent(tw_api::client::AgentSettings{.roots_pem = ca->pem(), .user_agent = "test"});
  for (int i = 0; i < 2; ++i) {  // a fresh connection and a pooled one
    tw_api::client::Request request;
    request.method = "GET";
    request.url = (*fake)->base_url() + "/v1/status";
    auto answer = agent.send(std::move(request));
    ASSERT_TRUE(answer) << "the request took a proxy: " << answer.error().report();
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_EQ((*fake)->request_count(), 2u);
  EXPECT_FALSE(fs::exists(key_log)) << "TLS secrets were written to " << key_log.string();

  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unset_env(name);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
