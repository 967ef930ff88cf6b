/*
 * Drives one connect from the user's request to Connected or Disconnected. `run` waits for the
 * tunnel service, then tries the countries in order; `country_step` gets a server list from the
 * cache or the service, and `server_loop` tries its servers one by one. `Ended::Yes` travels back
 * up through these coroutines to stop the whole flow, while `No` moves on to the next choice. The
 * phase, the connect generation and the active connection are shared through the state, so success
 * is confirmed under `connect_task_mu`.
 */
#include "backend/connect_flow.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <random>

#include "backend/analytics.h"
#include "backend/call_api.h"
#include "backend/connect_cache.h"
#include "backend/lists.h"
#include "tw/async/timeout.h"
#include "tw/log.h"

namespace tarnwell::backend {

namespace {

constexpr const char* kTarget = "tarnwell::backend";

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return d < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : d;
}

// The end of a connect that failed: tunnel stopped, idle, and the one final Disconnected.
void end_disconnected(const StatePtr& state) {
  state->vpn->stop();
  state->phase.store(kIdle);
  emit(state->emitter, event::Conn{conn_state::Disconnected{}});
}

// Yes means the flow has already stopped or handed over the tunnel and emitted its events, so
// callers just return. No means nothing connected and the next candidate may be tried.
enum class Ended { No, Yes };

// The state of one connect. It lives in the frame of `connect`, which waits for `run`, so the
// member coroutines can use `this` and its fields across their waits. Members are initialised in
// order of declaration, so `state` must stay ahead of `generation`, which reads it.
struct Flow {
  StatePtr state;
  std::vector<std::string> countries;
  tw_protocol::RoutingSpec routing;
  ConnectTimings timings;
  std::string session_id = new_session_id();
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string first_country;
  // Read as the flow starts, which is after the Connect that made it moved the number on.
  std::uint64_t generation = state->connect_generation.load();

  // The tunnel is up. An abort takes effect only at the next wait and this step has none,
  // so whether a Disconnect or a newer Connect came first is read here, under the lock
  // those take; Connected is posted under it too, so a Disconnect's own post comes after.
  void succeed(const std::string& country, const std::string& hostname, const AttemptOutcome::Connected& c,
               std::size_t j) {
    std::unique_lock lock(state->connect_task_mu);
    if (state->connect_generation.load() != generation) {
      // A newer connect owns the tunnel; after a Disconnect nothing does.
      const bool superseded = state->connect_wanted;
      // Released once `connect_wanted` has been read, so the tunnel is stopped without holding the
      // lock.
      lock.unlock();
      TW_INFO(kTarget, "connect to {} ended by the user as it succeeded", hostname);
      if (!superseded) end_disconnected(state);
      return;
    }
    state->phase.store(kConnected);
    // The tunnel came up in a later country than the one asked for, so the selection is moved and
    // the user is told.
    if (country != first_country) {
      emit(state->emitter, event::SelectedCountry{country});
      emit(state->emitter, event::Toast{notice::ConnectedViaFallback{first_country, country}});
    }
    {
      std::lock_guard lock(state->active_connection_mu);
      state->active_connection = ActiveConnection{session_id, country, hostname, std::chrono::steady_clock::now()};
    }
    state->path_failing.store(false);
    AnalyticsEvent node;
    // `j` counts from 0 and attempts from 1, so the first server is reported as attempt 1.
    node.attempt_number = j + 1;
    node.session_id = session_id;
    node.country_code = country;
    node.server_hostname = hostname;
    // Time for this server alone. The event below uses the flow's own start, so it also covers
    // failed servers, pauses and the wait for the service.
    node.duration = since(c.started);
    node.outcome = "success";
    track(state, "node_success", node);
    AnalyticsEvent whole;
    whole.session_id = session_id;
    whole.country_code = country;
    whole.server_hostname = hostname;
    whole.duration = since(started);
    whole.outcome = "success";
    track(state, "connect_succeeded", whole);
    start_analytics_sender(state);
    emit(state->emitter, event::Conn{conn_state::Connected{country, c.server}});
  }

  // The servers of one answer in order; Yes when the task has ended (connected, other VPN).
  asio::awaitable<Ended> server_loop(const std::string& country, const tw_api::ConnectResponse& answer) {
    const std::size_t n = answer.servers.size();
    for (std::size_t j = 0; j < n; ++j) {
      auto attempt = try_server(state, session_id, country, answer, j, n, routing, timings.verdict);
      auto outcome = co_await std::move(attempt);
      // Another VPN ends the flow at once: neither the remaining servers nor the remaining
      // countries are tried.
      if (auto* other = std::get_if<AttemptOutcome::OtherVpn>(&outcome)) {
        AnalyticsEvent e;
        e.session_id = session_id;
        e.country_code = country;
        e.server_hostname = answer.servers[j].hostname;
        e.error_reason = "other_vpn";
        track(state, "connect_failed", e);
        state->vpn->stop();
        state->phase.store(kIdle);
        emit(state->emitter, event::Toast{notice::OtherVpn{other->text}});
        emit(state->emitter, event::Conn{conn_state::Disconnected{}});
        co_return Ended::Yes;
      }
      if (auto* connected = std::get_if<AttemptOutcome::Connected>(&outcome)) {
        succeed(country, answer.servers[j].hostname, *connected, j);
        co_return Ended::Yes;
      }
      // No toast or pause after the last server. With three servers there are at most two pauses.
      if (j + 1 < n) {
        emit(state->emitter, event::Toast{notice::TryingNext{}});
        auto pause = tw::async::sleep_for(timings.pause);
        co_await std::move(pause);
      }
    }
    co_return Ended::No;
  }

  // Runs one or two rounds. With a cached list, the first round tries its servers and the second
  // asks the service; without one, the only round asks the service.
  asio::awaitable<Ended> country_step(const std::string& country) {
    auto cached = tarnwell::store::read_connect_cache(*state->data_dir, country, state->sealer_ptr());
    // Remembered separately, because `cached` is emptied as soon as the first round uses it.
    bool from_cache = cached.has_value();
    for (;;) {
      std::optional<tw_api::client::ApiResult<tw_api::ConnectResponse>> answer;
      if (cached) {
        answer.emplace(std::move(*cached));
        cached.reset();
        // Fetches a fresh list for the file in the background while this round tries the old one.
        spawn_prefetch_connect(state, country);
      } else {
        auto job = [country, sealer = state->sealer, ticket = SessionTicket(state->account_session)](
                       ApiRef api, DataDirRef dir) {
          return tarnwell::store::connect_job(*api, *dir, country, ticket, sealer.get());
        };
        auto op = call_api(state, std::move(job));
        answer.emplace(co_await std::move(op));
      }
      if (!*answer) {
        const auto& error = answer->error();
        // `call_api` has already applied the session rule to this answer. Other countries would
        // need the same sign-in, so the whole flow ends here.
        if (error.is_http() && error.status == 401) {
          end_disconnected(state);
          co_return Ended::Yes;
        }
        TW_WARN(kTarget, "connect({}) failed: {}", country, error.display());
        AnalyticsEvent e;
        e.session_id = session_id;
        e.country_code = country;
        e.error_reason = "api_connect";
        e.details = error.display();
        track(state, "node_failed", e);
      } else {
        // The loop holds a reference into `answer`, which stays alive because this coroutine waits
        // for the loop to end.
        auto loop = server_loop(country, **answer);
        if (co_await std::move(loop) == Ended::Yes) co_return Ended::Yes;
      }
      // Reached when no server connected or the service call failed. After a round that asked the
      // service, the country is given up.
      if (!from_cache) co_return Ended::No;
      from_cache = false;  // the cached servers failed: ask the service now
    }
  }

  asio::awaitable<void> run() {
    AnalyticsEvent start;
    start.session_id = session_id;
    if (!countries.empty()) start.country_code = countries.front();
    // Set to empty on purpose: this leaves the outcome key out, while an unset field would report
    // the start as a failure.
    start.outcome = "";
    track(state, "connect_started", start);
    state->phase.store(kConnecting);
    emit(state->emitter, event::Conn{conn_state::Connecting{}});

    auto ready_rx = state->vpn->ready();
    auto ready_op = ready_rx.recv();
    auto ready = co_await std::move(ready_op);
    std::optional<vpn::PrepareError> refused;
    // No value from the channel is handled as a refusal with the text "cancelled", so the flow
    // still ends with Disconnected.
    if (!ready) {
      refused = vpn::PrepareError::failed("cancelled");
    } else if (!*ready) {
      refused = ready->error();
    }
    if (refused) {
      end_disconnected(state);
      // A denied request shows its own toast and sends no `connect_failed` event, unlike other
      // refusals.
      if (refused->kind == vpn::PrepareError::Kind::Denied) {
        emit(state->emitter, event::Toast{notice::AdminDenied{}});
      } else {
        AnalyticsEvent e;
        e.session_id = session_id;
        e.error_reason = "helper_unavailable";
        e.details = refused->text;
        track(state, "connect_failed", e);
        emit(state->emitter, event::Toast{notice::ConnectFailed{refused->text}});
      }
      co_return;
    }
    emit_service_status(*state, false, std::nullopt);
    if (routing.adblock) {
      auto refresh = refresh_adblock_list(state);
      // Waited for, so the refresh is over before the first server is tried.
      co_await std::move(refresh);
    }
    // Guards the `front()` below. The check comes after the wait for readiness, so an empty list
    // still brings the tunnel service up and then ends as Disconnected.
    if (countries.empty()) {
      end_disconnected(state);
      co_return;
    }
    first_country = countries.front();
    for (std::size_t i = 0; i < countries.size(); ++i) {
      auto step = country_step(countries[i]);
      if (co_await std::move(step) == Ended::Yes) co_return;
      // As with servers, the failover toast and pause need a next country; after the last one the
      // flow falls through to the final failure.
      if (i + 1 < countries.size()) {
        emit(state->emitter, event::Toast{notice::CountryFailover{countries[i], countries[i + 1]}});
        auto pause = tw::async::sleep_for(timings.pause);
        co_await std::move(pause);
      }
    }
    std::string joined;
    // The separator is added before each code but the first, so DE and NL give "DE,NL".
    for (const auto& c : countries) joined += (joined.empty() ? "" : ",") + c;
    AnalyticsEvent e;
    e.session_id = session_id;
    e.country_code = first_country;
    e.error_reason = "all_failed";
    e.details = joined;
    track(state, "connect_failed", e);
    state->vpn->stop();
    state->phase.store(kIdle);
    emit(state->emitter, event::Toast{notice::AllFailed{}});
    emit(state->emitter, event::Conn{conn_state::Disconnected{}});
  }
};

}  // namespace

std::string new_session_id() {
  // One generator per thread, seeded once, so calls from different threads share no state and need
  // no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::array<unsigned char, 16> bytes{};
  for (auto& b : bytes) b = static_cast<unsigned char>(random() & 0xFF);
  std::string hex;
  for (auto b : bytes) hex += fmt::format("{:02x}", b);
  // 16 bytes make 32 hex digits, cut into groups of 8, 4, 4, 4 and 12.
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

asio::awaitable<void> connect(StatePtr state, std::vector<std::string> countries, tw_protocol::RoutingSpec routing,
                              ConnectTimings timings) {
  Flow flow{std::move(state), std::move(countries), std::move(routing), timings};
  auto run = flow.run();
  co_await std::move(run);
}

// The ticket is taken here, before the task first runs, so a sign-out between the spawn and its
// start already keeps the list from being stored.
void spawn_prefetch_connect(const StatePtr& state, std::string country) {
  // The handle is dropped: the refresh runs to its end even when the connect is aborted.
  (void)state->runtime.spawn([s = state, c = std::move(country), t = SessionTicket(state->account_session)]() {
    return prefetch_connect(s, c, t);
  });
}

asio::awaitable<void> prefetch_connect(StatePtr state, std::string country, SessionTicket ticket) {
  auto job = [country, sealer = state->sealer, ticket = std::move(ticket)](ApiRef api, DataDirRef dir) {
    return tarnwell::store::connect_job(*api, *dir, country, ticket, sealer.get());
  };
  // The answer is dropped because `connect_job` has already stored it. Going through `call_api`
  // still matters: a 401 here signs the user out like any other.
  auto op = call_api(state, std::move(job));
  (void)co_await std::move(op);
}

}  // namespace tarnwell::backend
