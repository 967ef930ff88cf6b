#pragma once
// The account tasks: the refresh of profile, status and tickets, its 10-minute loop, the
// sign-in with e-mail and password or a pairing code, and the step after any sign-in.

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "backend/state.h"

namespace tarnwell::backend {

// Without a token: nothing. Else the profile (through profile.json), the status and the
// tickets, one after the other; each success is emitted, failures are dropped.
asio::awaitable<void> refresh_account(StatePtr state);

// Forever: sleep `period`, then refresh; the first refresh comes one period after the start.
asio::awaitable<void> refresh_account_every_10_min(StatePtr state,
                                                   std::chrono::milliseconds period = std::chrono::seconds(600));

// Login (or registration) under this computer's name; SignInFailed with the message text.
asio::awaitable<void> sign_in(std::string email, std::string password, bool register_account, StatePtr state);
// The same with a pairing code.
asio::awaitable<void> pair(std::string code, StatePtr state);

// Sets the token, emits SignedIn, then refreshes the account and waits for it.
asio::awaitable<void> finish_sign_in(tw_api::AuthResponse answer, StatePtr state);

}  // namespace tarnwell::backend
