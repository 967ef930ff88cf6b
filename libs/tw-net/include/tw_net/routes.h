#pragma once
// Route deletion shared by the undo journal and the node-route watchdog.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/route_table.h"
#include "tw/result.h"

namespace tw_net::routes {

// Deletes the route named by its journal text. With an interface index, a route that is
// no longer in the table (or one marked scoped) counts as already gone. Logs nothing.
tw::Status delete_route(platform::RouteTable& table, std::string_view destination, std::uint32_t prefix,
                        const std::optional<std::string>& gateway, const std::optional<std::uint32_t>& if_index,
                        bool scoped);

}  // namespace tw_net::routes
