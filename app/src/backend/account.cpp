/*
 * Runs the account's service calls as coroutines and turns their answers into events. Both sign-in
 * paths send one blocking job through `call_api`, and `finish_or_report` either emits the failure
 * or passes the answer to `finish_sign_in`. That step sets the token before it calls
 * `refresh_account`, which returns at once when no token is set. The periodic loop uses the same
 * refresh.
 */
#include "backend/account.h"

#include "backend/caches.h"
#include "backend/call_api.h"
#include "backend/device_name.h"
#include "tw/async/timeout.h"

namespace tarnwell::backend {

asio::awaitable<void> refresh_account(StatePtr state) {
  if (!state->api->token()) co_return;
  // Taken before the profile call starts, so a sign-out during the call makes the ticket stale.
  // The job uses it to guard the profile file, and the check after the wait guards the event.
  const SessionTicket ticket(state->account_session);

  auto profile_job = [sealer = state->sealer, ticket](ApiRef api, DataDirRef dir) {
    return store::profile_cache(*api, *dir, ticket, sealer.get());
  };
  auto profile_op = call_api(state, std::move(profile_job));
  auto profile = co_await std::move(profile_op);
  // The profile of an account that signed out in the meantime is dropped.
  if (profile && ticket.current()) emit(state->emitter, event::Profile{std::move(*profile)});

  auto status_job = [](ApiRef api, DataDirRef) { return api->user_status(); };
  auto status_op = call_api(state, std::move(status_job));
  auto status = co_await std::move(status_op);
  if (status) emit(state->emitter, event::Status{std::move(*status)});

  auto tickets_job = [](ApiRef api, DataDirRef) { return api->tickets(); };
  auto tickets_op = call_api(state, std::move(tickets_job));
  auto tickets = co_await std::move(tickets_op);
  if (tickets) emit(state->emitter, event::Tickets{std::move(tickets->tickets)});
}

asio::awaitable<void> refresh_account_every_10_min(StatePtr state, std::chrono::milliseconds period) {
  for (;;) {
    auto pause = tw::async::sleep_for(period);
    co_await std::move(pause);
    // With no token set this ends at once, so the loop keeps running while signed out and takes up
    // a later sign-in at its next round.
    auto refresh = refresh_account(state);
    co_await std::move(refresh);
  }
}

namespace {

asio::awaitable<void> finish_or_report(tw_api::client::ApiResult<tw_api::AuthResponse> answer, StatePtr state) {
  if (!answer) {
    emit(state->emitter, event::SignInFailed{message_text(answer.error())});
    co_return;
  }
  auto finish = finish_sign_in(std::move(*answer), state);
  co_await std::move(finish);
}

}  // namespace

asio::awaitable<void> sign_in(std::string email, std::string password, bool register_account, StatePtr state) {
  // The job owns the strings, as it runs on another thread after this statement. `device_name()`
  // is called here while the job is built, not on the blocking pool.
  auto job = [email = std::move(email), password = std::move(password), register_account,
              name = device_name()](ApiRef api, DataDirRef) {
    return register_account ? api->register_account(email, password, name) : api->login(email, password, name);
  };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  auto next = finish_or_report(std::move(answer), state);
  co_await std::move(next);
}

asio::awaitable<void> pair(std::string code, StatePtr state) {
  auto job = [code = std::move(code), name = device_name()](ApiRef api, DataDirRef) {
    return api->auth_pair(code, name);
  };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  auto next = finish_or_report(std::move(answer), state);
  co_await std::move(next);
}

asio::awaitable<void> finish_sign_in(tw_api::AuthResponse answer, StatePtr state) {
  // Must come before the emit, which moves the token out of `answer`, and before the refresh,
  // which does nothing without a token.
  state->api->set_token(answer.token);
  emit(state->emitter, event::SignedIn{std::move(answer.token), std::move(answer.user.email)});
  auto refresh = refresh_account(state);
  co_await std::move(refresh);
}

}  // namespace tarnwell::backend
