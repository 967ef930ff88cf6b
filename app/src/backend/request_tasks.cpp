/*
 * Runs single service calls as coroutines. Each task packs its request into a job that owns its
 * inputs, lets call_api run it, awaits the answer and emits an event through the shared state.
 * Where the event can carry an error, a failure travels in it as message text; countries,
 * referrals and the update check drop failures silently.
 */
#include "backend/request_tasks.h"

#include <limits>
#include <utility>
#include <vector>

#include "backend/caches.h"
#include "backend/call_api.h"
#include "backend/device_name.h"

namespace tarnwell::backend {

namespace {

// Digits with one optional leading "+"; anything else, empty or too large: 0.
std::uint32_t number_part(std::string_view part) {
  // Just one plus is taken off: "+7" gives 7, while "++7" meets the second plus in the loop and
  // gives 0.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so value is at most 4294967295 before the next step and ten times
    // that plus nine still fits 64 bits. Checking after the loop would let a long number wrap
    // unnoticed. "4294967296" gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// For events that carry the whole answer. Tasks that need one member of it, such as
// answer->tickets, build the event by hand instead.
template <class T>
Outcome<T> outcome_of(tw_api::client::ApiResult<T> answer) {
  if (!answer) return std::unexpected(message_text(answer.error()));
  return std::move(*answer);
}

// Takes the state by reference across a wait, so the caller must keep its own StatePtr until this
// ends; both callers do, as they await it at once.
asio::awaitable<void> reload_devices(const StatePtr& state) {
  auto job = [](ApiRef api, DataDirRef) { return api->devices(); };
  auto op = call_api(state, std::move(job));
  // An asio awaitable is move-only and good for one await, hence the move out of the named
  // variable.
  auto answer = co_await std::move(op);
  emit(state->emitter, event::Devices{outcome_of(std::move(answer))});
}

}  // namespace

// The major part is split off but not used: "1.4.12" gives 4 * 100 + 12 = 412, and so does
// "2.4.12". "1.4.12-beta" gives 400, as its last part is no plain number. Codes stay distinct only
// while patch is below 100.
std::uint32_t version_code(std::string_view version) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = version.find('.');
    parts.push_back(version.substr(0, dot));
    // Leaves after the last part is stored. Without it npos + 1 would wrap to 0, nothing would be
    // removed and the loop would never end.
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  // A version with fewer parts counts the absent ones as 0, so "1.4" gives 400.
  const std::uint32_t minor = parts.size() > 1 ? number_part(parts[1]) : 0;
  const std::uint32_t patch = parts.size() > 2 ? number_part(parts[2]) : 0;
  return minor * 100u + patch;
}

asio::awaitable<void> load_countries(StatePtr state) {
  auto job = [](ApiRef api, DataDirRef dir) { return store::countries_cache(*api, *dir); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  // A failure emits nothing, so the receiver gets no word of it.
  if (answer) emit(state->emitter, event::Countries{std::move(*answer)});
}

asio::awaitable<void> load_tickets(StatePtr state) {
  auto job = [](ApiRef api, DataDirRef) { return api->tickets(); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (answer) {
    emit(state->emitter, event::Tickets{std::move(answer->tickets)});
  } else {
    emit(state->emitter, event::Tickets{std::unexpected(message_text(answer.error()))});
  }
}

asio::awaitable<void> load_ticket(std::string slug, StatePtr state) {
  // The job owns the slug, so it depends on nothing in this coroutine's frame.
  auto job = [slug = std::move(slug)](ApiRef api, DataDirRef) { return api->ticket(slug); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  emit(state->emitter, event::Ticket{outcome_of(std::move(answer))});
}

asio::awaitable<void> create_ticket(std::string subject, std::string category, std::string message, StatePtr state) {
  // Mutable because the body moves the captured strings out, which makes the job good for a single
  // run.
  auto job = [subject = std::move(subject), category = std::move(category),
              message = std::move(message)](ApiRef api, DataDirRef) mutable {
    tw_api::TicketBody body;
    body.subject = std::move(subject);
    body.category = std::move(category);
    body.message = std::move(message);
    body.device_name = device_name();
    body.app_version = std::string(kAppVersion);
    body.os_name = "windows";
    body.os_version.clear();
    return api->create_ticket(body);
  };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (answer) {
    emit(state->emitter, event::TicketCreated{std::move(answer->ticket)});
  } else {
    emit(state->emitter, event::TicketCreated{std::unexpected(message_text(answer.error()))});
  }
}

asio::awaitable<void> reply_ticket(std::string slug, std::string text, StatePtr state) {
  auto job = [slug = std::move(slug), text = std::move(text)](ApiRef api, DataDirRef) {
    return api->reply_ticket(slug, text);
  };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  emit(state->emitter, event::ReplySent{outcome_of(std::move(answer))});
}

asio::awaitable<void> load_referrals(StatePtr state) {
  auto job = [](ApiRef api, DataDirRef) { return api->referrals(); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (answer) emit(state->emitter, event::Referrals{std::move(*answer)});
}

asio::awaitable<void> load_devices(StatePtr state) {
  auto reload = reload_devices(state);
  co_await std::move(reload);
}

asio::awaitable<void> remove_device(std::uint64_t id, StatePtr state) {
  // The service call takes a signed id; values up to 2^63 - 1 pass unchanged.
  auto job = [id](ApiRef api, DataDirRef) { return api->remove_device(static_cast<std::int64_t>(id)); };
  auto op = call_api(state, std::move(job));
  auto removed = co_await std::move(op);
  if (removed) {
    emit(state->emitter, event::Toast{notice::DevicesRemoved{}});
  } else {
    emit(state->emitter, event::Toast{notice::Text{message_text(removed.error())}});
  }
  // Starts only once the removal has answered, so the fetched list can't predate it.
  auto reload = reload_devices(state);
  co_await std::move(reload);
}

asio::awaitable<void> request_pair_code(StatePtr state) {
  auto job = [](ApiRef api, DataDirRef) { return api->create_pair_code(); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  emit(state->emitter, event::PairCode{outcome_of(std::move(answer))});
}

asio::awaitable<void> request_happ_link(StatePtr state) {
  auto job = [](ApiRef api, DataDirRef) { return api->happ_link(); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (answer) {
    emit(state->emitter, event::HappLink{std::move(answer->url)});
  } else {
    emit(state->emitter, event::HappLink{std::unexpected(message_text(answer.error()))});
  }
}

asio::awaitable<void> check_update(StatePtr state) {
  // The code is worked out here, when the job is built, and captured as a plain number.
  auto job = [code = version_code(kAppVersion)](ApiRef api, DataDirRef) { return api->check_update(code); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  // The order matters: update_available may be read only after the answer is known to hold a
  // value.
  if (answer && answer->update_available) emit(state->emitter, event::Update{std::move(*answer)});
}

}  // namespace tarnwell::backend
