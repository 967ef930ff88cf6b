// Byte-exact lines of every command and event, and the round trip of all fourteen
// variants with awkward strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_values.h"

namespace {

using tw_protocol::HelperCommand;
using tw_protocol::HelperEvent;
using tw_protocol::PingEntry;
using tw_protocol::TunnelState;
using tw_protocol::testing::kAwkward;
using tw_protocol::testing::sample_params;

constexpr const char* kEmptyRouting =
    R"({"direct_suffixes":[],"direct_exact":[],"direct_cidrs":[],"direct_geoip":[],)"
    R"("always_direct":[],"adblock":false,"quic_guard":false})";

TEST(ProtocolLines, CommandsByteForByte) {
  auto with_probe = sample_params();
  with_probe.probe = tw_protocol::ProbeSpec{"probe.example", 80, "/api/v1/ping/"};
  with_probe.routing.direct_cidrs = {"10.0.0.0/8"};
  with_probe.routing.quic_guard = true;
  const std::string start_prefix =
      R"({"cmd":"start","server":"node.example","port":443,"uuid":"0f8e4b8c-6a44-4e5a-9d1f-2b3c4d5e6f70",)"
      R"("sni":"www.example.com","public_key":"Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOpQ",)"
      R"("short_id":"6ba85179","fingerprint":"chrome","flow":"xtls-rprx-vision","routing":)";
  struct Case {
    HelperCommand command;
    std::string line;
  };
  const Case cases[] = {
      {HelperCommand::Heartbeat{}, "{\"cmd\":\"heartbeat\"}\n"},
      {HelperCommand::Stop{}, "{\"cmd\":\"stop\"}\n"},
      {HelperCommand::Shutdown{}, "{\"cmd\":\"shutdown\"}\n"},
      {HelperCommand::SetAdblock{}, "{\"cmd\":\"set_adblock\",\"domains\":[]}\n"},
      {HelperCommand::SetAdblock{{"ads.example", "t.example"}},
       "{\"cmd\":\"set_adblock\",\"domains\":[\"ads.example\",\"t.example\"]}\n"},
      {HelperCommand::Ping{{"a", "b"}}, "{\"cmd\":\"ping\",\"hosts\":[\"a\",\"b\"]}\n"},
      {HelperCommand::UpdateRouting{}, std::string("{\"cmd\":\"update_routing\",\"routing\":") + kEmptyRouting + "}\n"},
      {sample_params(), start_prefix + kEmptyRouting + R"(,"dns":["1.1.1.1","1.0.0.1"],"mtu":1400})" + "\n"},
      {with_probe,
       start_prefix +
           R"({"direct_suffixes":[],"direct_exact":[],"direct_cidrs":["10.0.0.0/8"],"direct_geoip":[],)"
           R"("always_direct":[],"adblock":false,"quic_guard":true},"dns":["1.1.1.1","1.0.0.1"],"mtu":1400,)"
           R"("probe":{"host":"probe.example","port":80,"path":"/api/v1/ping/"}})" "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.command.write_line(), c.line);
  EXPECT_EQ(HelperCommand(HelperCommand::Heartbeat{}).write_line().size(), 19u + 1u);
}

TEST(ProtocolLines, EventsByteForByte) {
  struct Case {
    HelperEvent event;
    std::string line;
  };
  const Case cases[] = {
      {HelperEvent::Hello{"", 1, 812, "0.4.21"},
       R"({"evt":"hello","token":"","version":1,"pid":812,"app_version":"0.4.21"})" "\n"},
      {HelperEvent::Hello{"t0k", 1, 9, ""},
       R"({"evt":"hello","token":"t0k","version":1,"pid":9,"app_version":""})" "\n"},
      {HelperEvent::Result{"stop", true, std::nullopt},
       R"({"evt":"result","cmd":"stop","ok":true,"error":null})" "\n"},
      {HelperEvent::Result{"?", false, "bad command: x"},
       R"({"evt":"result","cmd":"?","ok":false,"error":"bad command: x"})" "\n"},
      {HelperEvent::State{TunnelState::probing, std::nullopt},
       R"({"evt":"state","state":"probing","detail":null})" "\n"},
      {HelperEvent::State{TunnelState::connected, "203.0.113.9"},
       R"({"evt":"state","state":"connected","detail":"203.0.113.9"})" "\n"},
      {HelperEvent::State{TunnelState::failed, ""}, R"({"evt":"state","state":"failed","detail":""})" "\n"},
      {HelperEvent::Stats{1, 2, 3, 18446744073709551615ULL},
       R"({"evt":"stats","rx_bytes":1,"tx_bytes":2,"rx_bps":3,"tx_bps":18446744073709551615})" "\n"},
      {HelperEvent::PingResult{{PingEntry{"a", 35}, PingEntry{"b", std::nullopt}}},
       R"({"evt":"ping_result","results":[{"host":"a","ms":35},{"host":"b","ms":null}]})" "\n"},
      {HelperEvent::PingResult{}, R"({"evt":"ping_result","results":[]})" "\n"},
      {HelperEvent::Log{"info", "m"}, R"({"evt":"log","level":"info","msg":"m"})" "\n"},
      {HelperEvent::TrafficTaken{17}, R"({"evt":"traffic_taken","if_index":17})" "\n"},
      {HelperEvent::TrafficTaken{}, R"({"evt":"traffic_taken","if_index":null})" "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.write_line(), c.line);
}

std::string without_line_feed(std::string line) {
  EXPECT_EQ(line.back(), '\n');
  line.pop_back();
  return line;
}

TEST(ProtocolLines, AllFourteenVariantsRoundTrip) {
  auto params = sample_params();
  params.server = kAwkward;
  params.fingerprint = "";
  params.dns = {kAwkward, ""};
  params.routing.always_direct = {kAwkward};
  params.routing.adblock = true;
  auto probed = params;
  probed.probe = tw_protocol::ProbeSpec{kAwkward, 65535, kAwkward};
  const std::vector<HelperCommand> commands = {
      params,
      probed,
      HelperCommand::UpdateRouting{params.routing},
      HelperCommand::SetAdblock{{kAwkward, ""}},
      HelperCommand::Ping{{kAwkward}},
      HelperCommand::Stop{},
      HelperCommand::Heartbeat{},
      HelperCommand::Shutdown{},
  };
  for (const auto& c : commands) {
    const std::string line = c.write_line();
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    auto back = HelperCommand::from_json(without_line_feed(line));
    ASSERT_TRUE(back) << line << back.error().text();
    EXPECT_EQ(*back, c) << line;
    EXPECT_EQ(back->name(), std::string_view(line).substr(8, back->name().size()));
  }
  const std::vector<HelperEvent> events = {
      HelperEvent::Hello{kAwkward, 4294967295U, 0, kAwkward},
      HelperEvent::Result{kAwkward, true, kAwkward},
      HelperEvent::State{TunnelState::stopped, std::nullopt},
      HelperEvent::State{TunnelState::failed, kAwkward},
      HelperEvent::Stats{0, 18446744073709551615ULL, 5, 6},
      HelperEvent::PingResult{{PingEntry{kAwkward, 0}, PingEntry{"", std::nullopt}}},
      HelperEvent::Log{kAwkward, kAwkward},
      HelperEvent::TrafficTaken{4294967295U},
      HelperEvent::TrafficTaken{},
  };
  for (const auto& e : events) {
    const std::string line = e.write_line();
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    auto back = HelperEvent::from_json(without_line_feed(line));
    ASSERT_TRUE(back) << line << back.error().text();
    EXPECT_EQ(*back, e) << line;
  }
}

TEST(ProtocolLines, InvalidUtf8NeverFailsAWrite) {
  const std::string broken = "ok\xFF\xC3(\xED\xA0\x80";
  const std::string repaired = "ok\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  std::string line = HelperEvent(HelperEvent::Log{"warn", broken}).write_line();
  // The line is valid UTF-8 and reads back, with U+FFFD for each byte that was not.
  tw::json::LineFramer framer;
  auto space = framer.space();
  ASSERT_LE(line.size(), space.size());
  std::copy(line.begin(), line.end(), space.begin());
  framer.commit(line.size());
  auto framed = framer.take();
  ASSERT_TRUE(framed && *framed);
  auto back = HelperEvent::from_line(**framed);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(std::get<HelperEvent::Log>(*back).msg, repaired);

  auto cmd = HelperCommand(HelperCommand::Ping{{broken}}).write_line();
  auto cmd_back = HelperCommand::from_json(without_line_feed(cmd));
  ASSERT_TRUE(cmd_back);
  EXPECT_EQ(std::get<HelperCommand::Ping>(*cmd_back).hosts, std::vector<std::string>{repaired});
}

}  // namespace
