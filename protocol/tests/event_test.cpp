// Reading events: the tag stage with positions, the member stage without, the tunnel
// state's forms, the integer bounds and the GUI side's line decoding.
#include <gtest/gtest.h>

#include <string>

#include "test_values.h"

namespace {

using tw_protocol::HelperEvent;
using tw_protocol::PingEntry;
using tw_protocol::TunnelState;

constexpr const char* kEventNames =
    "one of `hello`, `result`, `state`, `stats`, `ping_result`, `log`, `traffic_taken`";
constexpr const char* kStateNames = "one of `probing`, `connected`, `stopped`, `failed`";

TEST(HelperEventRead, Accepted) {
  struct Case {
    std::string line;
    HelperEvent expected;
    std::string written;  // the line written back, without its line feed
  };
  const Case cases[] = {
      {R"({"state":"connected","evt":"state"})", HelperEvent::State{TunnelState::connected, std::nullopt},
       R"({"evt":"state","state":"connected","detail":null})"},
      {R"({"evt":"state","state":"failed","detail":""})", HelperEvent::State{TunnelState::failed, ""},
       R"({"evt":"state","state":"failed","detail":""})"},
      {R"({"evt":"state","state":{"stopped":null}})", HelperEvent::State{TunnelState::stopped, std::nullopt},
       R"({"evt":"state","state":"stopped","detail":null})"},
      {R"({"evt":"state","state":{"probing":{}},"detail":null})",
       HelperEvent::State{TunnelState::probing, std::nullopt},
       R"({"evt":"state","state":"probing","detail":null})"},
      {R"({"evt":"hello","token":"t","version":1,"pid":2})", HelperEvent::Hello{"t", 1, 2, ""},
       R"({"evt":"hello","token":"t","version":1,"pid":2,"app_version":""})"},
      {R"({"evt":"stats","rx_bytes":18446744073709551615,"tx_bytes":0,"rx_bps":0,"tx_bps":0})",
       HelperEvent::Stats{18446744073709551615ULL, 0, 0, 0},
       R"({"evt":"stats","rx_bytes":18446744073709551615,"tx_bytes":0,"rx_bps":0,"tx_bps":0})"},
      {R"({"evt":"log","level":"x","msg":"y","note":1,"note":2})", HelperEvent::Log{"x", "y"},
       R"({"evt":"log","level":"x","msg":"y"})"},
      {R"({"evt":"traffic_taken"})", HelperEvent::TrafficTaken{},
       R"({"evt":"traffic_taken","if_index":null})"},
      {R"({"evt":"traffic_taken","if_index":null})", HelperEvent::TrafficTaken{},
       R"({"evt":"traffic_taken","if_index":null})"},
      {R"({"evt":"ping_result","results":[{"host":"h","ms":null,"x":[1]}]})",
       HelperEvent::PingResult{{PingEntry{"h", std::nullopt}}},
       R"({"evt":"ping_result","results":[{"host":"h","ms":null}]})"},
      {R"({"evt":"ping_result","results":[{"ms":4294967295,"host":"h"},{"host":""}]})",
       HelperEvent::PingResult{{PingEntry{"h", 4294967295U}, PingEntry{"", std::nullopt}}},
       R"({"evt":"ping_result","results":[{"host":"h","ms":4294967295},{"host":"","ms":null}]})"},
      {R"({"evt":"result","cmd":"?","ok":false,"error":null})", HelperEvent::Result{"?", false, std::nullopt},
       R"({"evt":"result","cmd":"?","ok":false,"error":null})"},
      // The positional form, defaults left off at its end.
      {R"(["hello","t",1,2])", HelperEvent::Hello{"t", 1, 2, ""},
       R"({"evt":"hello","token":"t","version":1,"pid":2,"app_version":""})"},
      {R"(["ping_result",[["h"],["i",3]]])", HelperEvent::PingResult{{PingEntry{"h", std::nullopt}, PingEntry{"i", 3}}},
       R"({"evt":"ping_result","results":[{"host":"h","ms":null},{"host":"i","ms":3}]})"},
  };
  for (const auto& c : cases) {
    auto r = HelperEvent::from_json(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.line;
    EXPECT_EQ(r->write_line(), c.written + "\n");
  }
}

TEST(HelperEventRead, Refusals) {
  struct Refusal {
    std::string line;
    std::string error;
  };
  const Refusal cases[] = {
      {R"({"evt":"State"})", std::string("unknown variant `State`, expected ") + kEventNames + " at line 1 column 14"},
      {R"({"evt":"log","evt":"log"})", "duplicate field `evt` at line 1 column 18"},
      {R"({"level":"x","msg":"y"})", "missing field `evt` at line 1 column 23"},
      {R"({"evt":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected internally tagged enum HelperEvent at line 1 column 1"},
      {R"({"evt":"hello","version":1})", "missing field `token`"},
      {R"({"evt":"state","state":"Connected"})", std::string("unknown variant `Connected`, expected ") + kStateNames},
      {R"({"evt":"state","state":{"stopped":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"evt":"state","state":{"stopped":"x"}})", "invalid type: string \"x\", expected unit"},
      {R"({"evt":"state","state":{"Stopped":null}})", std::string("unknown variant `Stopped`, expected ") + kStateNames},
      {R"({"evt":"state","state":{}})", "invalid value: map, expected map with a single key"},
      {R"({"evt":"state","state":{"stopped":null,"failed":null}})", "invalid value: map, expected map with a single key"},
      {R"({"evt":"state","state":{"stopped":null,"stopped":null}})", "invalid value: map, expected map with a single key"},
      {R"({"evt":"state","state":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"evt":"state","state":null})", "invalid type: null, expected string or map"},
      {R"({"evt":"state","state":["stopped"]})", "invalid type: sequence, expected string or map"},
      {R"({"evt":"state"})", "missing field `state`"},
      {R"({"evt":"state","state":"failed","detail":5})", "invalid type: integer `5`, expected a string"},
      {R"({"evt":"result","cmd":"stop","ok":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"evt":"result","cmd":"stop"})", "missing field `ok`"},
      {R"({"evt":"stats","rx_bytes":-1,"tx_bytes":0,"rx_bps":0,"tx_bps":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"evt":"stats","rx_bytes":18446744073709551616,"tx_bytes":0,"rx_bps":0,"tx_bps":0})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"evt":"stats","rx_bytes":1.5,"tx_bytes":0,"rx_bps":0,"tx_bps":0})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"evt":"stats","rx_bytes":0,"tx_bytes":0,"rx_bps":0})", "missing field `tx_bps`"},
      {R"({"evt":"hello","token":"","version":4294967296,"pid":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"evt":"hello","token":"","version":1,"pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"evt":"hello","token":"","version":"1","pid":1})", "invalid type: string \"1\", expected u32"},
      {R"({"evt":"traffic_taken","if_index":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"evt":"log","level":"a","level":"b","msg":""})", "duplicate field `level`"},
      {R"({"evt":"ping_result"})", "missing field `results`"},
      {R"({"evt":"ping_result"}x)", "missing field `results`"},
      {R"({"evt":"ping_result","results":[{"ms":5}]})", "missing field `host`"},
      {R"({"evt":"ping_result","results":["a"]})", "invalid type: string \"a\", expected struct PingEntry"},
      {R"({"evt":"ping_result","results":{}})", "invalid type: map, expected a sequence"},
      {R"({"evt":"ping_result","results":[{"host":"h","ms":1,"ms":2}]})", "duplicate field `ms`"},
      {R"({"evt":"ping_result","results":[[]]})", "invalid length 0, expected struct PingEntry with 2 elements"},
      {R"(["hello","t",1])", "invalid length 2, expected struct variant HelperEvent::Hello with 4 elements"},
      {R"(["log","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    auto r = HelperEvent::from_json(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().text(), c.error) << "line: " << c.line;
  }
}

TEST(HelperEventRead, FromLine) {
  auto ok = HelperEvent::from_line("{\"evt\":\"traffic_taken\"}\xC2\xA0 \r");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, HelperEvent(HelperEvent::TrafficTaken{}));
  EXPECT_EQ(HelperEvent::from_line("  ").error().text(), "EOF while parsing a value at line 1 column 0");
  std::string big(tw_protocol::MAX_LINE_BYTES + 1, ' ');
  EXPECT_EQ(HelperEvent::from_line(big).error().text(), "line too long");
  // Exactly at the limit the line goes on to the reader (here: nothing but blanks).
  big.pop_back();
  EXPECT_EQ(HelperEvent::from_line(big).error().text(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(HelperEvent::from_line(tw::json::Line{{}, true}).error().text(), "line too long");
}

}  // namespace
