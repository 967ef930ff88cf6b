#include "backend/web_sign_in_task.h"

#include "backend/account.h"
#include "backend/device_name.h"

namespace tarnwell::backend {

namespace ws = tw_api::web_signin;

tw_api::client::ApiResult<tw_api::AuthResponse> exchange_grant_job(std::string grant, std::string verifier,
                                                           std::string device_name, ApiRef api, DataDirRef) {
  return api->auth_desktop(std::move(grant), std::move(verifier), std::move(device_name));
}

asio::awaitable<void> browser_sign_in(SignInPageTexts texts, Tasks::CancelFlag cancel, StatePtr state,
                                      ws::SignInTimings timings) {
  ws::SignInPageTexts page{std::move(texts.success_title), std::move(texts.success_body),
                           std::move(texts.cancelled_title), std::move(texts.failed_title)};
  // Spawned directly, not through call_api: the wait holds no API client and no 401 rule applies.
  auto wait = [origin = state->site_origin, page = std::move(page), cancel, open = state->open_url, timings] {
    return ws::sign_in(origin, page, cancel, open, timings);
  };
  auto op = state->runtime.spawn_blocking(std::move(wait));
  auto done = co_await std::move(op);

  if (!done) {
    emit(state->emitter, event::Toast{notice::GoogleFailed{done.error().report()}});
  } else if (!*done) {
    const ws::SignInError& error = done->error();
    switch (error.kind()) {
      case ws::SignInError::Kind::Cancelled:
        break;
      case ws::SignInError::Kind::Denied:
        emit(state->emitter, event::Toast{notice::GoogleRejected{error.detail()}});
        break;
      case ws::SignInError::Kind::TimedOut:
      case ws::SignInError::Kind::Other:
        emit(state->emitter, event::Toast{notice::GoogleFailed{error.display()}});
        break;
    }
  } else {
    auto job = [grant = (*done)->grant, verifier = (*done)->verifier, name = device_name()](ApiRef api,
                                                                                            DataDirRef dir) {
      return exchange_grant_job(grant, verifier, name, std::move(api), std::move(dir));
    };
    auto exchange = call_api(state, std::move(job));
    auto answer = co_await std::move(exchange);
    if (answer) {
      auto finish = finish_sign_in(std::move(*answer), state);
      co_await std::move(finish);
    } else {
      emit(state->emitter, event::Toast{notice::GoogleFailed{message_text(answer.error())}});
    }
  }
  emit(state->emitter, event::SignInPending{false});
}

std::function<asio::awaitable<void>(StatePtr, SignInPageTexts, Tasks::CancelFlag)> browser_sign_in_task(
    ws::SignInTimings timings) {
  return [timings](StatePtr state, SignInPageTexts texts, Tasks::CancelFlag cancel) {
    return browser_sign_in(std::move(texts), std::move(cancel), std::move(state), timings);
  };
}

}  // namespace tarnwell::backend
