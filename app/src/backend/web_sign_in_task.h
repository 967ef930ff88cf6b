#pragma once
// The backend's side of the browser sign-in: the loopback wait on the blocking pool, then
// the exchange of the grant for a session, reported to the GUI as events.

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "backend/call_api.h"
#include "backend/state.h"
#include "tw_api/web_signin/web_signin.h"

namespace tarnwell::backend {

// POST /v1/auth/desktop with the grant, the verifier and the device name.
tw_api::client::ApiResult<tw_api::AuthResponse> exchange_grant_job(std::string grant, std::string verifier,
                                                           std::string device_name, ApiRef api, DataDirRef data_dir);

// Waits for the browser, exchanges the grant and finishes the sign-in; posts one toast for
// any failure but a cancel, and SignInPending(false) last on every path.
asio::awaitable<void> browser_sign_in(SignInPageTexts texts, Tasks::CancelFlag cancel, StatePtr state,
                                      tw_api::web_signin::SignInTimings timings = {});

// The task as the dispatcher starts it, with the wait's limits (tests shorten them).
std::function<asio::awaitable<void>(StatePtr, SignInPageTexts, Tasks::CancelFlag)> browser_sign_in_task(
    tw_api::web_signin::SignInTimings timings = {});

}  // namespace tarnwell::backend
