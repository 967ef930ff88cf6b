/*
 * Keeps a routing table in memory and answers lookups, additions and removals much as a kernel
 * would, with OS error codes for failures. The methods work on one row list under one mutex. Tests
 * script errors through the faults, which are consulted before a method makes its own change.
 */
#include <algorithm>
#include <cerrno>

#include "platform/fake_route_table.h"

namespace platform {

tw::Result<std::vector<RouteRow>> FakeRouteTable::list() {
  std::lock_guard lock(mutex_);
  // Counted before the fault, so failed calls show in list_calls too.
  ++list_calls_;
  if (faults_.list_fails) return tw::fail(tw::Error::from_os(EIO).context("list routes"));
  return rows_;
}

tw::Result<RouteRow> FakeRouteTable::best_route(const asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  if (faults_.best_route_fails) return tw::fail(tw::Error::from_os(ENETUNREACH).context("best route"));
  const RouteRow* best = nullptr;
  for (const auto& row : rows_) {
    if (!route_covers(row, address)) continue;
    const auto metric = row.metric.value_or(0);
    if (best == nullptr || row.prefix > best->prefix ||
        (row.prefix == best->prefix && metric < best->metric.value_or(0))) {
      best = &row;
    }
  }
  if (best == nullptr) return tw::fail(tw::Error::from_os(ENETUNREACH).context("best route to " + address.to_string()));
  return *best;
}

tw::Status FakeRouteTable::add(const asio::ip::address& destination, std::uint8_t prefix,
                               const std::optional<asio::ip::address>& gateway, std::uint32_t if_index) {
  std::lock_guard lock(mutex_);
  RouteRow row{destination, prefix, gateway, if_index, std::nullopt};
  // The hook comes before the duplicate check, so its error wins over EEXIST. It runs with the
  // mutex held.
  if (faults_.on_add) {
    if (auto status = faults_.on_add(row); !status) return status;
  }
  // The metric is left out of the comparison: a row that differs from the new one by metric alone
  // still gives EEXIST.
  const bool exists = std::any_of(rows_.begin(), rows_.end(), [&](const RouteRow& r) {
    return r.destination == destination && r.prefix == prefix && r.gateway == gateway && r.if_index == if_index;
  });
  if (exists) return tw::fail(tw::Error::from_os(EEXIST).context("add route"));
  rows_.push_back(row);
  return {};
}

tw::Status FakeRouteTable::restore(const RouteRow& row) {
  std::lock_guard lock(mutex_);
  if (faults_.on_add) {
    if (auto status = faults_.on_add(row); !status) return status;
  }
  // Compares whole rows, and stores the row as given with its metric, whereas add stores none.
  if (std::find(rows_.begin(), rows_.end(), row) != rows_.end()) {
    return tw::fail(tw::Error::from_os(EEXIST).context("add route"));
  }
  rows_.push_back(row);
  return {};
}

tw::Status FakeRouteTable::remove(const asio::ip::address& destination, std::uint8_t prefix,
                                  const std::optional<asio::ip::address>& gateway,
                                  const std::optional<std::uint32_t>& if_index) {
  std::lock_guard lock(mutex_);
  RouteRow wanted{destination, prefix, gateway, if_index, std::nullopt};
  // Runs first, even when on_remove then refuses. The search starts after both hooks, so its
  // iterators cannot be outdated by them.
  if (faults_.before_remove) faults_.before_remove(rows_);
  if (faults_.on_remove) {
    if (auto status = faults_.on_remove(wanted); !status) return status;
  }
  // Like the kernel: of the matching rows, the one with the lowest metric goes first.
  auto found = rows_.end();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    // An absent gateway or interface matches any row. With two default routes at metrics 100 and
    // 50, a call that names neither removes the 50 one, and a second call the 100 one.
    const bool matches = it->destination == destination && it->prefix == prefix && (!gateway || it->gateway == gateway) &&
                         (!if_index || it->if_index == if_index);
    if (matches && (found == rows_.end() || it->metric.value_or(0) < found->metric.value_or(0))) found = it;
  }
  if (found == rows_.end()) return tw::fail(tw::Error::from_os(ESRCH).context("delete route"));
  rows_.erase(found);
  return {};
}

std::vector<RouteRow> FakeRouteTable::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

void FakeRouteTable::set_rows(std::vector<RouteRow> rows) {
  std::lock_guard lock(mutex_);
  rows_ = std::move(rows);
}

void FakeRouteTable::set_faults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

int FakeRouteTable::list_calls() const {
  std::lock_guard lock(mutex_);
  return list_calls_;
}

}  // namespace platform
