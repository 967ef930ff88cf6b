/*
 * Builds analytics events as JSON and sends them in the background through a queue in the shared
 * state. `track` stamps and queues an event, then makes sure a sender runs; an atomic flag keeps
 * that to one sender at a time. The sender takes events from the front and clears the flag when
 * the queue is empty or the network fails.
 */
#include "backend/analytics.h"
#include "version.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tarnwell::backend {

namespace {

constexpr std::string_view kPlatform = "windows";
constexpr std::string_view kAppVersion = tarnwell::kVersion;

// The first `limit` code points of UTF-8 text, never cut inside one.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  // Counts lead bytes, not bytes. With a limit of 2, "aéb" (4 bytes) is cut at index 3, where the
  // third character starts, and gives "aé".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which would turn into a huge number in
  // the unsigned type.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

tw::json::Value analytics_object(std::string_view event_type, const AnalyticsEvent& f, std::uint64_t client_ts) {
  tw::json::Value v = tw::json::Value::object();
  v.set("event_type", std::string(event_type));
  v.set("platform", kPlatform);
  v.set("app_version", kAppVersion);
  v.set("client_ts", client_ts);
  // An event that leaves `outcome` unset is reported as a failure, so a success or a neutral event
  // must set the field.
  if (!f.outcome) {
    v.set("outcome", "failure");
  } else if (!f.outcome->empty()) {
    v.set("outcome", *f.outcome);
  }
  if (f.session_id) v.set("session_id", *f.session_id);
  if (f.country_code) v.set("country_code", lower(*f.country_code));
  if (f.server_hostname) v.set("server_hostname", *f.server_hostname);
  if (f.error_reason) v.set("error_reason", *f.error_reason);
  if (f.attempt_number) v.set("attempt_number", *f.attempt_number);
  if (f.duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*f.duration).count();
    // A negative duration is sent as 0 instead of wrapping around in the unsigned cast.
    v.set("duration_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)));
  }
  if (f.details) {
    tw::json::Value meta = tw::json::Value::object();
    meta.set("detail", first_chars(*f.details, kAnalyticsDetailChars));
    v.set("metadata", std::move(meta));
  }
  tw::json::normalize(v);
  return v;
}

void track(const StatePtr& state, std::string_view event_type, const AnalyticsEvent& fields) {
  auto object = analytics_object(event_type, fields, wall_clock_ms());
  {
    std::lock_guard lock(state->analytics_queue_mu);
    if (state->analytics_queue.size() >= kAnalyticsQueueBound) state->analytics_queue.pop_front();
    state->analytics_queue.push_back(std::move(object));
  }
  start_analytics_sender(state);
}

void start_analytics_sender(const StatePtr& state) {
  // `exchange` tests and sets the flag in one step, so of two callers at the same moment only one
  // spawns a sender.
  if (state->analytics_sender_running.exchange(true)) return;
  // The handle is dropped: the sender runs on by itself.
  (void)state->runtime.spawn([s = state]() { return post_analytics(s); });
}

tw_api::client::ApiResult<void> post_event_job(const std::shared_ptr<tw_api::ApiClient>& api, const tw::json::Value& event) {
  return api->post_events(event);
}

asio::awaitable<void> post_analytics(StatePtr state) {
  for (;;) {
    std::optional<tw::json::Value> event;
    {
      std::lock_guard lock(state->analytics_queue_mu);
      if (state->analytics_queue.empty()) {
        // Cleared while the queue lock is held. `track` pushes under that lock before it tries the
        // flag, so a new event is either seen here or finds the flag down and starts a new sender.
        state->analytics_sender_running.store(false);
        co_return;
      }
      event = std::move(state->analytics_queue.front());
      state->analytics_queue.pop_front();
    }
    // The job gets a copy because the event itself may have to go back into the queue.
    auto job = [api = state->api, copy = *event]() { return post_event_job(api, copy); };
    auto op = state->runtime.spawn_blocking(std::move(job));
    auto done = co_await std::move(op);
    // A job that panicked or was cancelled drops the event like an answer does.
    if (done && !*done && done->error().is_network()) {
      std::lock_guard lock(state->analytics_queue_mu);
      // Back at the front, so the order of events is kept. The sender then stops instead of
      // retrying in a loop; the next `track` or `start_analytics_sender` resumes the queue.
      state->analytics_queue.push_front(std::move(*event));
      state->analytics_sender_running.store(false);
      co_return;
    }
  }
}

}  // namespace tarnwell::backend
