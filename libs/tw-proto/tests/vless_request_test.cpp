#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tw_proto/vless/request.h"

namespace tw_proto::vless {
namespace {

using testing::hex;
using testing::unhex;

constexpr const char* kUuidText = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kUuidHex = "b831381d63244d53ad4f8cda48b30811";
constexpr const char* kKey = "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc";
// "xtls-rprx-vision" in hex.
constexpr const char* kFlowHex = "78746c732d727072782d766973696f6e";

ClientConfig config_with_flow(std::string_view flow) {
  auto config = ClientConfig::create("node.example", 443, kUuidText, flow, "www.example.com", kKey, "", "chrome");
  EXPECT_TRUE(config);
  return *config;
}

Destination dest(std::string_view host, std::uint16_t port) { return {Address::from_host(host), port}; }

TEST(EncodeRequest, ByteExactHeaders) {
  struct Case {
    const char* name;
    std::string flow;
    Command command;
    Destination destination;
    std::string expected;
  };
  const std::string vision_addons = std::string("12 0a 10 ") + kFlowHex;
  const Case cases[] = {
      {"tcp ipv4 with vision", "xtls-rprx-vision", Command::Tcp, dest("10.0.0.1", 443),
       std::string("00 ") + kUuidHex + vision_addons + " 01 01bb 01 0a000001"},
      {"tcp domain without vision", "", Command::Tcp, dest("a.b", 8080),
       std::string("00 ") + kUuidHex + " 00 01 1f90 02 03 612e62"},
      {"tcp ipv6 without vision", "", Command::Tcp, dest("2001:db8::1", 80),
       std::string("00 ") + kUuidHex + " 00 01 0050 03 20010db8000000000000000000000001"},
      {"mux with vision ends at its command", "xtls-rprx-vision", Command::Mux, dest("10.0.0.1", 443),
       std::string("00 ") + kUuidHex + vision_addons + " 03"},
      {"udp never carries the flow", "xtls-rprx-vision", Command::Udp, dest("10.0.0.1", 53),
       std::string("00 ") + kUuidHex + " 00 02 0035 01 0a000001"},
      {"udp443 flow still sends the plain vision flow", "xtls-rprx-vision-udp443", Command::Tcp,
       dest("10.0.0.1", 443), std::string("00 ") + kUuidHex + vision_addons + " 01 01bb 01 0a000001"},
      {"other flows send no addons", "xtls-rprx-direct", Command::Tcp, dest("10.0.0.1", 443),
       std::string("00 ") + kUuidHex + " 00 01 01bb 01 0a000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientConfig config = config_with_flow(c.flow);
    EXPECT_EQ(hex(request_for(config, c.command, c.destination)), hex(unhex(c.expected)));
  }
}

TEST(EncodeRequest, FlowDecidesAddons) {
  UserId uuid{};
  std::copy_n(unhex(kUuidHex).begin(), 16, uuid.begin());
  const Address address = Address::from_host("10.0.0.1");
  // An empty flow is the same as none.
  EXPECT_EQ(encode_request(uuid, Command::Tcp, address, 443, std::string_view{}),
            encode_request(uuid, Command::Tcp, address, 443, std::nullopt));
  const Bytes header = encode_request(uuid, Command::Tcp, address, 443, std::string_view("ab"));
  EXPECT_EQ(hex(ByteView(header).subspan(17, 5)), "040a026162");
}

TEST(UsesVision, OnlyVisionFlowsAndNeverUdp) {
  const ClientConfig vision = config_with_flow("xtls-rprx-vision");
  const ClientConfig udp443 = config_with_flow("xtls-rprx-vision-udp443");
  const ClientConfig plain = config_with_flow("");
  EXPECT_TRUE(uses_vision(vision, Command::Tcp));
  EXPECT_TRUE(uses_vision(vision, Command::Mux));
  EXPECT_FALSE(uses_vision(vision, Command::Udp));
  EXPECT_TRUE(uses_vision(udp443, Command::Tcp));
  EXPECT_FALSE(uses_vision(plain, Command::Tcp));
  EXPECT_FALSE(uses_vision(config_with_flow("XTLS-RPRX-VISION"), Command::Tcp));
}

}  // namespace
}  // namespace tw_proto::vless
