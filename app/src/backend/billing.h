#pragma once
// The billing tasks: the plan list, a checkout, the watch for a payment completed in the
// browser, and redeem codes.

#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "backend/state.h"

namespace tarnwell::backend {

// How often the watch asks for the user's status, and for how long.
struct PaymentWatchTimings {
  std::chrono::milliseconds poll = std::chrono::seconds(5);
  std::chrono::milliseconds limit = std::chrono::seconds(600);
};

asio::awaitable<void> load_plans(std::string country, StatePtr state);

// Already paid (a success page as redirect): toast, PaymentDone, account refresh. Otherwise
// the payment page opens in the browser and the watch starts through the state's tasks.
asio::awaitable<void> checkout(std::string plan_slug, std::string payment_method, std::string country_code,
                               StatePtr state);

// Replaces any running watch with one for `url`; returns at once.
void start_payment_watch(const StatePtr& state, std::string url, PaymentWatchTimings timings = {});

// Polls the status until the payment shows, the limit passes, or the task is aborted.
asio::awaitable<void> watch_payment(StatePtr state, PaymentWatchTimings timings = {});

asio::awaitable<void> redeem(std::string code, StatePtr state);

// The redirect is a success page: "/payment/success" within the URL's path (not its query
// or fragment).
bool is_success_page(std::string_view url);

}  // namespace tarnwell::backend
