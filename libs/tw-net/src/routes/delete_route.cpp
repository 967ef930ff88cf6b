#include <algorithm>
#include <cerrno>
#include <string>

#include "tw_net/routes.h"

namespace tw_net::routes {

tw::Status delete_route(platform::RouteTable& table, std::string_view destination_text, std::uint32_t prefix,
                        const std::optional<std::string>& gateway_text,
                        const std::optional<std::uint32_t>& if_index, bool scoped) {
  std::error_code parse_error;
  const asio::ip::address destination = asio::ip::make_address(std::string(destination_text), parse_error);
  if (parse_error) return tw::fail("journal route destination");
  if (prefix > (destination.is_v4() ? 32u : 128u)) return tw::fail("bad prefix");
  std::optional<asio::ip::address> gateway;
  if (gateway_text) {
    gateway = asio::ip::make_address(*gateway_text, parse_error);
    if (parse_error) return tw::fail("journal route gateway");
  }
  const auto prefix8 = static_cast<std::uint8_t>(prefix);

  if (if_index) {
    if (auto rows = table.list()) {
      const bool present = std::any_of(rows->begin(), rows->end(), [&](const platform::RouteRow& row) {
        return row.destination == destination && row.prefix == prefix8 && row.if_index == if_index;
      });
      if (scoped || !present) return {};  // already gone
    }
  }
  auto status = table.remove(destination, prefix8, gateway, if_index);
  // An interface that is no longer there took its routes with it, even while a listing
  // still shows them (a listing may lag behind the adapter's removal).
  if (!status && if_index && status.error().os_code() == ENODEV) return {};
  // The kernel drops an adapter's routes with the adapter; one that went between the
  // listing and the delete is gone all the same.
  if (!status && if_index && status.error().os_code() == ESRCH) {
    if (auto rows = table.list(); rows && std::none_of(rows->begin(), rows->end(), [&](const platform::RouteRow& row) {
          return row.destination == destination && row.prefix == prefix8 && row.if_index == if_index;
        })) {
      return {};
    }
  }
  if (!status) {
    return tw::fail(std::move(status).error().context("delete route " + destination.to_string() + "/" +
                                                      std::to_string(prefix)));
  }
  return {};
}

}  // namespace tw_net::routes
