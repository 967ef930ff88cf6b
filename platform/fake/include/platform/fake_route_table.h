#pragma once
// An in-memory route table for tests, with faults that can be switched on per operation.

#include <functional>
#include <mutex>

#include "platform/route_table.h"

namespace platform {

class FakeRouteTable final : public RouteTable {
 public:
  struct Faults {
    bool list_fails = false;
    bool best_route_fails = false;
    // Called before each add (restores too) and remove; a returned error makes the operation fail.
    std::function<tw::Status(const RouteRow&)> on_add;
    std::function<tw::Status(const RouteRow&)> on_remove;
    // Called with the rows before each remove, ahead of on_remove: what the system changes
    // between a caller's listing and its delete (a closing adapter takes its routes along).
    std::function<void(std::vector<RouteRow>&)> before_remove;
  };

  explicit FakeRouteTable(std::vector<RouteRow> rows = {}) : rows_(std::move(rows)) {}

  tw::Result<std::vector<RouteRow>> list() override;
  tw::Result<RouteRow> best_route(const asio::ip::address& address) override;
  tw::Status add(const asio::ip::address& destination, std::uint8_t prefix,
                 const std::optional<asio::ip::address>& gateway, std::uint32_t if_index) override;
  tw::Status restore(const RouteRow& row) override;
  tw::Status remove(const asio::ip::address& destination, std::uint8_t prefix,
                    const std::optional<asio::ip::address>& gateway,
                    const std::optional<std::uint32_t>& if_index) override;

  std::vector<RouteRow> rows() const;
  void set_rows(std::vector<RouteRow> rows);
  void set_faults(Faults faults);
  int list_calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RouteRow> rows_;
  Faults faults_;
  int list_calls_ = 0;
};

}  // namespace platform
