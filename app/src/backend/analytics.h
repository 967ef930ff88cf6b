#pragma once
// Analytics events: `track` builds one key-ordered JSON object, queues it (at most 200,
// oldest dropped) and makes sure the single sender `post_analytics` drains the queue one
// event at a time. An unreachable service puts the event back at the front; any answer
// drops it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "backend/state.h"
#include "tw/json/value.h"
#include "tw_api/client/api_client.h"

namespace tarnwell::backend {

inline constexpr std::size_t kAnalyticsQueueBound = 200;
inline constexpr std::size_t kAnalyticsDetailChars = 500;

struct AnalyticsEvent {
  std::optional<std::uint64_t> attempt_number;
  std::optional<std::chrono::nanoseconds> duration;
  std::optional<std::string> session_id;
  std::optional<std::string> country_code;
  std::optional<std::string> server_hostname;
  std::optional<std::string> error_reason;
  std::optional<std::string> details;
  // Absent: "failure"; empty: no outcome key; otherwise the word.
  std::optional<std::string> outcome;
};

// The object posted for one event, stamped with `client_ts` (milliseconds since 1970).
tw::json::Value analytics_object(std::string_view event_type, const AnalyticsEvent& fields,
                                 std::uint64_t client_ts);

// Queues one event and starts the sender; never waits for the network.
void track(const StatePtr& state, std::string_view event_type, const AnalyticsEvent& fields);

// Spawns `post_analytics` unless one runs.
void start_analytics_sender(const StatePtr& state);

asio::awaitable<void> post_analytics(StatePtr state);

tw_api::client::ApiResult<void> post_event_job(const std::shared_ptr<tw_api::ApiClient>& api, const tw::json::Value& event);

}  // namespace tarnwell::backend
