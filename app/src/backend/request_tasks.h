#pragma once
// The one-call tasks of the support, referral, device, country and update views: each runs
// its service call through call_api and posts its outcome.

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "backend/state.h"
#include "version.h"

namespace tarnwell::backend {

// The application version the service sees in tickets and the update check.
inline constexpr std::string_view kAppVersion = tarnwell::kVersion;

// minor × 100 + patch of "major.minor.patch"; a part that is not a plain number counts 0.
std::uint32_t version_code(std::string_view version);

asio::awaitable<void> load_countries(StatePtr state);
asio::awaitable<void> load_tickets(StatePtr state);
asio::awaitable<void> load_ticket(std::string slug, StatePtr state);
asio::awaitable<void> create_ticket(std::string subject, std::string category, std::string message, StatePtr state);
asio::awaitable<void> reply_ticket(std::string slug, std::string text, StatePtr state);
asio::awaitable<void> load_referrals(StatePtr state);
asio::awaitable<void> load_devices(StatePtr state);
// Removes, toasts the outcome, then reloads the list whatever the removal gave.
asio::awaitable<void> remove_device(std::uint64_t id, StatePtr state);
asio::awaitable<void> request_pair_code(StatePtr state);
asio::awaitable<void> request_happ_link(StatePtr state);
// Update only when the service offers one; nothing otherwise, failures included.
asio::awaitable<void> check_update(StatePtr state);

}  // namespace tarnwell::backend
