#pragma once
// The settings with which one network session creates its adapter and finds its state.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>

namespace tw_net {

struct SessionConfig {
  std::string tun_name = "twtun0";
  std::vector<asio::ip::address> dns = {asio::ip::make_address("1.1.1.1")};
  std::filesystem::path state_dir;  // the fixed state folder of the privileged side
  asio::ip::address_v4 tun_addr = asio::ip::make_address_v4("10.8.0.2");
  std::uint16_t mtu = 1400;
  bool ipv6 = true;

  static SessionConfig default_config();
};

}  // namespace tw_net
