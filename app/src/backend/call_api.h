#pragma once
// The one way a backend task makes a service call: the call runs as a job on the blocking
// pool with its own handles on the API client and the data folder, and a 401 answer to a
// request that carried the token still set signs the user out.
//
//   auto job = [](std::shared_ptr<tw_api::ApiClient> api, std::shared_ptr<const fs::path>) {
//     return api->user_status();
//   };
//   auto op = call_api(state, std::move(job));
//   auto status = co_await std::move(op);   // ApiResult<UserStatus>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "backend/state.h"

namespace tarnwell::backend {

using DataDirRef = std::shared_ptr<const std::filesystem::path>;
using ApiRef = std::shared_ptr<tw_api::ApiClient>;

// The sign-out of a rejected session: on HTTP 401 while the client holds a token, WARN,
// clear the token, forget the account's files, emit SessionExpired. Anything else: nothing.
// `sent_with` is the token the client held when the call started: a 401 to a request made
// before a sign-in (or with an earlier session's token) says nothing of the session now.
void apply_session_rule(BackendState& state, const tw_api::ApiError& error,
                        const std::optional<std::string>& sent_with);

template <class Job>
using job_result_t = std::invoke_result_t<Job&, ApiRef, DataDirRef>;

template <class Job>
asio::awaitable<job_result_t<Job>> call_api(StatePtr state, Job job) {
  using Out = job_result_t<Job>;
  const std::optional<std::string> sent_with = state->api->token();
  auto blocking = [job = std::move(job), api = state->api, dir = state->data_dir]() mutable {
    return job(std::move(api), std::move(dir));
  };
  auto op = state->runtime.spawn_blocking(std::move(blocking));
  auto done = co_await std::move(op);
  Out outcome = done ? Out(std::move(*done)) : Out(std::unexpected(tw_api::ApiError::network(done.error().report())));
  if (!outcome) apply_session_rule(*state, outcome.error(), sent_with);
  co_return outcome;
}

// The message text of a failure, as events carry it: the Http message without its status,
// the inner text of Network and BadResponse.
inline std::string message_text(const tw_api::ApiError& error) { return error.text; }

}  // namespace tarnwell::backend
