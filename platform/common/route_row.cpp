#include "platform/route_table.h"

namespace platform {

std::vector<unsigned char> address_bytes(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  const auto b = address.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

bool route_covers(const RouteRow& row, const asio::ip::address& address) {
  if (row.destination.is_v4() != address.is_v4()) return false;
  const auto a = address_bytes(row.destination);
  const auto b = address_bytes(address);
  int bits = row.prefix;
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
    const unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace platform
