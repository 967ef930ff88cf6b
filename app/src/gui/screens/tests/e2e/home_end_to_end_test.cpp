// From Home against the real backend: its thread with the mock tunnel (TARNWELL_MOCK) and
// the HTTPS fake of the service, driven by clicks on off-screen frames.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/fake_sealer.h"
#include "tw/testing/env.h"
#include "backend/handle.h"
#include "backend/service_control.h"
#include "fake_service/fake_service.h"
#include "../home_scenes.h"
#include "platform/sealer.h"
#include "tarnwell/gui/screens/home_view.h"
#include "tw/testing/temp_dir.h"
#include "tw_api/client/agent.h"

namespace tarnwell::gui::testing {
namespace {

using namespace std::chrono_literals;
using fake_service::Answer;

// TARNWELL_MOCK set (to "1": an empty value unsets a variable on Windows) or removed.
void set_mock_tunnel(bool on) {
  // The variable belongs to the whole process and would outlast the test, which is why Cleanup
  // removes it again.
  tw::testing::set_env("TARNWELL_MOCK", on ? "1" : nullptr);
}

// Plays a machine where the service is not installed and where an elevated run fails at once, so
// the test starts no elevated process through it.
class NoService final : public backend::ServiceControl {
 public:
  bool installed() override { return false; }
  backend::ElevatedRunResult run_elevated_wait(std::vector<std::string>) override {
    return std::unexpected(backend::ElevatedRunError{});
  }
};

// One server in the shape the backend reads. The country is the "DE" that the test later expects
// in the App's connection.
std::string connect_answer() {
  return R"({"ok":true,"data":{"servers":[{"hostname":"de1.test","vless_config":{"public_key":"pk","short_id":"sid",)"
         R"("sni":"sni.test"}}],"vless_uuid":"uuid-1","country":"DE"}})";
}

TEST(HomeEndToEnd, ConnectWatchAndDisconnectAgainstTheMockTunnel) {
  // The authority is made for this run and signs a certificate for 127.0.0.1. Its PEM becomes the
  // agent's roots below, so the HTTPS connection to the fake can be verified.
  auto ca = fake_service::TestCa::create();
  ASSERT_TRUE(ca) << ca.error().report();
  auto identity = ca->issue("127.0.0.1", {"127.0.0.1"});
  ASSERT_TRUE(identity) << identity.error().report();
  auto service = fake_service::FakeService::start(*identity);
  ASSERT_TRUE(service) << service.error().report();
  (*service)->answer("GET", "/v1/connect", Answer::json(connect_answer()));
  (*service)->answer("POST", "/v1/events", Answer::json(R"({"ok":true,"data":null})"));
  const std::filesystem::path dir = tw::testing::make_temp_dir("tw-home-e2e");
  ASSERT_FALSE(dir.empty());
  // Undone however the test ends, so later cases see neither.
  struct Cleanup {
    std::filesystem::path dir;
    // The guard stands outside the block that holds the Scene, so the scene is destroyed before
    // the directory is removed. The error_code form keeps a failed removal from throwing out of a
    // destructor.
    ~Cleanup() {
      set_mock_tunnel(false);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  // Set once the guard exists, so that an early return still unsets it, and before the backend is
  // started.
  set_mock_tunnel(true);
  backend::BackendSetup setup;
  setup.base_urls = {(*service)->base_url()};
  // Each phase of a request has its own limit of 3 s, so a stalled one ends in an error and does
  // not hang the test.
  setup.agent = std::make_shared<tw_api::client::CurlAgent>(
      tw_api::client::AgentSettings{.roots_pem = ca->pem(),
                                    .user_agent = tw_api::client::user_agent_for("0.4.21"),
                                    .connect_timeout = 3000ms,
                                    .send_body_timeout = 3000ms,
                                    .response_head_timeout = 3000ms,
                                    .response_body_timeout = 3000ms});
  setup.data_dir = dir;
  setup.sealer = platform::make_fake_sealer();
  setup.service = std::make_shared<NoService>();
  setup.open_url = [](const std::string&) -> tw::Status { return {}; };
  setup.site_origin = "https://site.test";

  {
    Scene scene(wide_options());
    ASSERT_TRUE(scene.error().empty()) << scene.error();
    App& app = scene.app();
    // The callback passed first does nothing, because run_until polls for events by itself.
    app.backend = port_over(
        backend::start([] {}, std::string("tok"), "en", std::string("11111111-2222-4333-8444-555555555555"), setup));
    // The uptime check needs time that passes by itself, so the real clock replaces the scene's
    // own.
    app.services().now = [] { return AppClock::now(); };
    // Clears the fixture's figures; otherwise the wait for traffic could succeed on them before
    // the tunnel reports anything.
    app.usage = {};
    app.rates = {0, 0};

    // Frames with the backend's events applied at the start of each, as the frame cycle does.
    auto run_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      // The condition is tested after the events are applied and a frame is drawn, so it sees what
      // the screen just showed. The sleep gives the backend's thread time to work between frames.
      const auto until = std::chrono::steady_clock::now() + limit;
      while (std::chrono::steady_clock::now() < until) {
        app.pump_backend_events();
        scene.frame(home_wide_step);
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    };
    // The condition is never true, so this simply runs frames for the full 200 ms and its false
    // result is ignored.
    run_until([] { return false; }, 200ms);  // the backend's start-up events

    // The same point is clicked again later to disconnect. The check that follows comes before any
    // further run_until, so Connecting has to be shown without waiting for the connection.
    scene.click(home_wide_step, {235, 300});
    EXPECT_EQ(app.conn.kind, ShownConn::Kind::Connecting);
    ASSERT_TRUE(run_until([&] { return app.conn.connected(); }, 10s)) << "never connected";
    EXPECT_EQ(app.conn.country, "DE");
    ASSERT_TRUE(run_until([&] { return app.rates.first > 0 && app.rates.second > 0; }, 5s)) << "no traffic";
    // With a real clock the exact text can't be predicted, so the test only asks that it changes.
    const std::string first = screens::home::uptime_text(app.conn, app.now());
    ASSERT_TRUE(run_until([&] { return screens::home::uptime_text(app.conn, app.now()) != first; }, 3s))
        << "the timer stood at " << first;
    EXPECT_GT(screens::home::lit_segments(app.rates.first, 100, true), 0);
    EXPECT_GT(screens::home::lit_segments(app.rates.second, 30, true), 0);
    // A rate above zero can still round down to "0.0", so the text is checked apart from the
    // number.
    EXPECT_NE(screens::home::format_mbps(app.rates.first), "0.0");

    bool asked_for_connect = false;
    // Answers are registered under /v1, but the recorded target carries the /api prefix as well.
    // Comparing the start leaves room for a query after the path.
    for (const auto& r : (*service)->requests()) asked_for_connect = asked_for_connect || r.target.starts_with("/api/v1/connect");
    EXPECT_TRUE(asked_for_connect);

    scene.click(home_wide_step, {235, 300});
    // Checked right after the click, and again once the rates are zero, so that a late event can't
    // have brought the connection back unnoticed.
    EXPECT_TRUE(app.conn.disconnected());
    // The tunnel's own word: disconnected, and the rates drop to nothing.
    EXPECT_TRUE(run_until([&] { return app.rates == std::pair<std::uint64_t, std::uint64_t>{0, 0}; }, 5s));
    EXPECT_TRUE(app.conn.disconnected());
    // The backend must stop within 5 s, while the scene, the fake service and the data directory
    // it uses still exist.
    EXPECT_TRUE(app.backend->shut_down(5s));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
