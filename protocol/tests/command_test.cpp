// Reading commands: the tag stage with positions, the member stage without, and the
// line decoding of the privileged side.
#include <gtest/gtest.h>

#include <string>

#include "test_values.h"

namespace {

using tw_protocol::HelperCommand;
using tw_protocol::testing::sample_params;

constexpr const char* kNames =
    "one of `start`, `update_routing`, `set_adblock`, `ping`, `stop`, `heartbeat`, `shutdown`";

// The members of a start line after "cmd", with the five required ones.
constexpr const char* kRequired =
    R"("server":"s","uuid":"u","sni":"n","public_key":"k","short_id":"")";

struct Refusal {
  std::string line;
  std::string error;
};

TEST(HelperCommandRead, Accepted) {
  struct Case {
    std::string line;
    HelperCommand expected;
  };
  tw_protocol::StartParams minimal;
  minimal.server = "s";
  minimal.uuid = "u";
  minimal.sni = "n";
  minimal.public_key = "k";
  auto probed = minimal;
  probed.probe = tw_protocol::ProbeSpec{"h", 1, "/"};
  const Case cases[] = {
      {R"({"cmd":"stop"})", HelperCommand::Stop{}},
      {R"({"reason":[1,2],"cmd":"stop"})", HelperCommand::Stop{}},
      {R"( {"cmd":"heartbeat","x":{"y":[null]}} )", HelperCommand::Heartbeat{}},
      {R"({"cmd":"shutdown"})", HelperCommand::Shutdown{}},
      {R"({"cmd":"ping","hosts":[]})", HelperCommand::Ping{}},
      {R"({"cmd":"ping","hosts":["a"],"note":1,"note":2})", HelperCommand::Ping{{"a"}}},
      {R"({"cmd":"set_adblock","domains":[]})", HelperCommand::SetAdblock{}},
      {R"({"routing":{},"cmd":"update_routing"})", HelperCommand::UpdateRouting{}},
      {std::string(R"({"cmd":"start",)") + kRequired + "}", minimal},
      {std::string("{") + kRequired + R"(,"cmd":"start"})", minimal},
      {std::string(R"({"cmd":"start",)") + kRequired + R"(,"probe":null})", minimal},
      {std::string(R"({"cmd":"start",)") + kRequired + R"(,"probe":{"host":"h","port":1,"path":"/"}})", probed},
      // The tag key may be written with escapes.
      {R"({"\u0063md":"stop"})", HelperCommand::Stop{}},
      // The positional form: the name first, then the members in the writer's order.
      {R"(["stop"])", HelperCommand::Stop{}},
      {R"(["ping",["a"]])", HelperCommand::Ping{{"a"}}},
      {R"(["start","s",443,"u","n","k",""])", minimal},
  };
  for (const auto& c : cases) {
    auto r = HelperCommand::from_json(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.line;
  }
  // Start with "cmd" last reads the same as with "cmd" first.
  auto line = HelperCommand(sample_params()).write_line();
  line.pop_back();
  std::string moved = "{" + line.substr(15, line.size() - 16) + R"(,"cmd":"start"})";
  EXPECT_EQ(HelperCommand::from_json(moved), HelperCommand::from_json(line));
}

TEST(HelperCommandRead, Refusals) {
  const Refusal cases[] = {
      // Stage one: with a position.
      {R"({"cmd":"Stop"})", std::string("unknown variant `Stop`, expected ") + kNames + " at line 1 column 13"},
      {R"({"cmd":"stop","cmd":"stop"})", "duplicate field `cmd` at line 1 column 19"},
      {R"({"hosts":[]})", "missing field `cmd` at line 1 column 12"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"({"cmd":null})", "invalid type: null, expected variant identifier at line 1 column 11"},
      {R"({"cmd":"nope",)", std::string("unknown variant `nope`, expected ") + kNames + " at line 1 column 13"},
      {R"("stop")", "invalid type: string \"stop\", expected internally tagged enum HelperCommand at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected internally tagged enum HelperCommand at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum HelperCommand at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum HelperCommand at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"cmd":"stop"}x)", "trailing characters at line 1 column 15"},
      {R"({"cmd":"stop"})", ""},
      {R"({"cmd":"stop")", "EOF while parsing an object at line 1 column 13"},
      {R"({"cmd":"stop","x":1e400})", "number out of range at line 1 column 23"},
      {"[]", "invalid length 0, expected internally tagged enum HelperCommand at line 1 column 2"},
      // A syntax error wins over every member error.
      {R"({"cmd":"ping","hosts":5,})", "trailing comma at line 1 column 25"},
      // Stage two: without a position, also when bytes follow the object.
      {R"({"cmd":"ping"})", "missing field `hosts`"},
      {R"({"cmd":"ping"}x)", "missing field `hosts`"},
      {R"({"cmd":"ping","hosts":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"cmd":"ping","hosts":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"cmd":"ping","hosts":[],"hosts":[]})", "duplicate field `hosts`"},
      {R"({"cmd":"set_adblock"})", "missing field `domains`"},
      {R"({"cmd":"set_adblock","domains":{}})", "invalid type: map, expected a sequence"},
      {R"({"cmd":"update_routing"})", "missing field `routing`"},
      {R"({"cmd":"update_routing","routing":null})", "invalid type: null, expected struct RoutingSpec"},
      {R"({"cmd":"update_routing","routing":{"adblock":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":"start"})", "missing field `server`"},
      {std::string(R"({"cmd":"start",)") + kRequired + R"(,"port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {std::string(R"({"cmd":"start",)") + kRequired + R"(,"probe":null,"probe":null})",
       "duplicate field `probe`"},
      {std::string(R"({"cmd":"start",)") + kRequired + R"(,"probe":"x"})",
       "invalid type: string \"x\", expected struct ProbeSpec"},
      {R"({"cmd":"start","server":"s","sni":"n","public_key":"k","short_id":""})", "missing field `uuid`"},
      {R"(["ping"])", "invalid length 0, expected struct variant HelperCommand::Ping with 1 element"},
      {R"(["ping",[],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["start","s"])", "invalid length 2, expected struct StartParams with 12 elements"},
  };
  for (const auto& c : cases) {
    auto r = HelperCommand::from_json(c.line);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.line;
      continue;
    }
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().text(), c.error) << "line: " << c.line;
  }
}

TEST(HelperCommandRead, NestingOfIgnoredMembers) {
  auto line = [](std::size_t arrays) {
    return R"({"cmd":"stop","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(HelperCommand::from_json(line(126)));
  auto r = HelperCommand::from_json(line(127));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 145");
  // Deeper still is refused the same way, without recursing into it.
  EXPECT_EQ(HelperCommand::from_json(line(100'000)).error().message, "recursion limit exceeded");
}

TEST(HelperCommandRead, FromLine) {
  struct Case {
    std::string line;
    std::string error;  // empty: reads as stop
  };
  const Case cases[] = {
      {R"({"cmd":"stop"})", ""},
      {"{\"cmd\":\"stop\"}   \t", ""},
      {"{\"cmd\":\"stop\"}\xC2\xA0", ""},
      {"{\"cmd\":\"stop\"}\xE3\x80\x80\r", ""},
      {"  {\"cmd\":\"stop\"}", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"    ", "EOF while parsing a value at line 1 column 0"},
      {"\xC2\xA0{\"cmd\":\"stop\"}", "expected value at line 1 column 1"},
      {"{\"cmd\":\"stop\"}x ", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = HelperCommand::from_line(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.line << ": " << r.error().text();
      EXPECT_EQ(*r, HelperCommand(HelperCommand::Stop{}));
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // The limit: exactly MAX_LINE_BYTES goes to the reader, one byte more is refused.
  std::string big = R"({"cmd":"stop","pad":")";
  big += std::string(tw_protocol::MAX_LINE_BYTES - big.size() - 2, 'p') + "\"}";
  ASSERT_EQ(big.size(), tw_protocol::MAX_LINE_BYTES);
  EXPECT_TRUE(HelperCommand::from_line(big));
  big.insert(big.size() - 2, "p");
  EXPECT_EQ(HelperCommand::from_line(big).error().text(), "oversized message");
  EXPECT_EQ(HelperCommand::from_line(tw::json::Line{{}, true}).error().text(), "oversized message");
}

}  // namespace
