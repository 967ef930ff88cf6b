/*
 * Runs the purchase side of the backend: plan list, checkout, payment watch and redeem codes. A
 * checkout either finishes at once, when the service answers with a success page, or opens the
 * payment page and starts a watch that polls the user's status. The running watch's handle sits in
 * the shared state under `payment_watch_mu`, so a new start can abort the old one. Each path that
 * ends in a payment or a redeemed code finishes with `refresh_account`.
 */
#include "backend/billing.h"

#include <utility>

#include "backend/account.h"
#include "backend/call_api.h"
#include "platform/url_opener.h"
#include "tw/async/timeout.h"
#include "tw/log.h"
#include "tw/white_space.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";
constexpr const char* kBadRedirect = "the service sent no valid payment page address";

// The path of a URL: after the authority when there is one, up to the query or fragment.
std::string_view path_of(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos &&
                                     url.substr(0, scheme).find_first_of("/?#") == std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto path = url.find_first_of("/?#");
    // A URL that ends with its host has an empty path, which can't match a success page.
    if (path == std::string_view::npos) return {};
    url.remove_prefix(path);
  }
  return url.substr(0, url.find_first_of("?#"));
}

// Absent and present differ; two present values compare as text.
bool payment_seen(const std::optional<tw_api::UserStatus>& baseline, const tw_api::UserStatus& now) {
  // For a user who was already premium, being premium proves nothing, so a renewal is recognised
  // by a changed expiry. Without a premium baseline, premium status alone is the sign.
  if (!now.is_premium) return false;
  if (!baseline || !baseline->is_premium) return true;
  return baseline->plan_expires_at != now.plan_expires_at;
}

}  // namespace

bool is_success_page(std::string_view url) {
  return path_of(url).find("/payment/success") != std::string_view::npos;
}

asio::awaitable<void> load_plans(std::string country, StatePtr state) {
  auto job = [country = std::move(country)](ApiRef api, DataDirRef) { return api->plans(country); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (answer) {
    emit(state->emitter, event::Plans{std::move(answer->plans)});
  } else {
    emit(state->emitter, event::Plans{std::unexpected(message_text(answer.error()))});
  }
}

asio::awaitable<void> checkout(std::string plan_slug, std::string payment_method, std::string country_code,
                               StatePtr state) {
  // Copied, not moved: the method is needed again for the job and for the choice of toast below.
  emit(state->emitter, event::CheckoutPending{payment_method});
  auto job = [plan_slug = std::move(plan_slug), method = payment_method,
              country_code = std::move(country_code)](ApiRef api, DataDirRef) {
    return api->checkout(plan_slug, method, country_code);
  };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  // Cleared before the answer is looked at, so the pending state ends on failure and success
  // alike.
  emit(state->emitter, event::CheckoutPending{std::nullopt});
  if (!answer) {
    const auto& error = answer.error();
    // The flag tells the receiver of the event that the service answered 403, apart from other
    // failures.
    emit(state->emitter, event::CheckoutFailed{message_text(error), error.is_http() && error.status == 403});
    co_return;
  }
  std::string url = std::move(answer->redirect_url);
  if (is_success_page(url)) {
    emit(state->emitter, event::Toast{payment_method == "trial" ? Notice(notice::TrialStarted{})
                                                                : Notice(notice::PaymentSuccess{})});
    emit(state->emitter, event::PaymentDone{});
    auto refresh = refresh_account(state);
    co_await std::move(refresh);
    co_return;
  }
  // The address goes to the system's URL handler: nothing but a web page may be opened.
  if (!platform::is_absolute_https(url)) {
    TW_WARN(kTarget, "checkout answered with a redirect that is not an https address");
    emit(state->emitter, event::CheckoutFailed{kBadRedirect, false});
    co_return;
  }
  // A browser that fails to open is logged and does not stop the flow: the watch still starts, and
  // its event carries the address.
  if (auto opened = state->open_url(url); !opened) {
    TW_DEBUG(kTarget, "open the payment page: {}", opened.error().report());
  }
  state->tasks.start_payment_watch(state, std::move(url));
}

void start_payment_watch(const StatePtr& state, std::string url, PaymentWatchTimings timings) {
  std::optional<tw::async::TaskHandle<void>> old;
  {
    std::lock_guard lock(state->payment_watch_mu);
    // The handle is taken out under the lock but aborted after it is released, so the mutex is
    // held just for the swap.
    old.swap(state->payment_watch);
  }
  if (old) old->abort();
  // Emitted before the spawn, so that the new watch's own closing event, with no address, can't
  // come ahead of it.
  emit(state->emitter, event::PaymentWatch{std::move(url)});
  auto handle = state->runtime.spawn([s = state, timings] { return watch_payment(s, timings); });
  std::optional<tw::async::TaskHandle<void>> replaced;
  {
    std::lock_guard lock(state->payment_watch_mu);
    // Normally empty, since the slot was cleared above. It holds a handle when another start
    // stored its watch between the two locked blocks.
    replaced.swap(state->payment_watch);
    state->payment_watch.emplace(std::move(handle));
  }
  // Another start that slipped in between: only the newest watch may run.
  if (replaced) replaced->abort();
}

asio::awaitable<void> watch_payment(StatePtr state, PaymentWatchTimings timings) {
  auto status_job = [](ApiRef api, DataDirRef) { return api->user_status(); };
  auto first_op = call_api(state, status_job);
  auto first = co_await std::move(first_op);
  std::optional<tw_api::UserStatus> baseline;
  // If this first call fails there is no baseline, and the first premium status seen later counts
  // as the payment.
  if (first) baseline = std::move(*first);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Checked at the start of a round, so the last poll can fall after the limit. With the
    // defaults, a round begun at 599 s still sleeps 5 s and polls at about 604 s.
    if (std::chrono::steady_clock::now() - started >= timings.limit) {
      emit(state->emitter, event::PaymentWatch{std::nullopt});
      emit(state->emitter, event::Toast{notice::PaymentTimeout{}});
      co_return;
    }
    auto pause = tw::async::sleep_for(timings.poll);
    co_await std::move(pause);
    // `status_job` is passed by copy, so the same job serves each round.
    auto poll_op = call_api(state, status_job);
    auto now = co_await std::move(poll_op);
    // A failed poll is treated like an unpaid one: the watch goes on until the limit.
    if (!now || !payment_seen(baseline, *now)) continue;
    emit(state->emitter, event::Status{std::move(*now)});
    emit(state->emitter, event::PaymentWatch{std::nullopt});
    emit(state->emitter, event::PaymentDone{});
    emit(state->emitter, event::Toast{notice::PaymentSuccess{}});
    auto refresh = refresh_account(state);
    co_await std::move(refresh);
    co_return;
  }
}

asio::awaitable<void> redeem(std::string code, StatePtr state) {
  std::string trimmed(tw::trim_white_space(code));
  auto job = [code = std::move(trimmed)](ApiRef api, DataDirRef) { return api->redeem(code); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (!answer) {
    // The event carries the error text on failure and nothing on success.
    emit(state->emitter, event::Redeemed{message_text(answer.error())});
    co_return;
  }
  emit(state->emitter, event::Redeemed{std::nullopt});
  auto refresh = refresh_account(state);
  co_await std::move(refresh);
}

}  // namespace tarnwell::backend
