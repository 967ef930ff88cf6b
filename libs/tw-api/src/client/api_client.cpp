/*
 * Keeps the state that all requests share and decides which host is asked first. Token, language
 * and device id each have their own mutex, and the host list with its remembered fallback has
 * another. The request loop takes its order from order_of and reports the host that answered to
 * record_answer, so a working fallback goes first for a limited time before host 0 gets its turn
 * again. The header methods run once for each host tried, so each attempt reads the current
 * values.
 */
#include "tw_api/client/api_client.h"

#include <cstdio>
#include <cstdlib>

#include "tw/log.h"
#include "tw_api/client/text.h"

namespace tw_api::client {

namespace {
constexpr std::string_view kTarget = "tw_api::client";
}  // namespace

std::string_view method_word(Method m) { return m == Method::Get ? "GET" : "POST"; }

void log_outcome(Method method, std::string_view path, const ApiError* failure) {
  if (failure == nullptr) {
    TW_DEBUG(kTarget, "{} {} ok", method_word(method), path);
  } else {
    TW_WARN(kTarget, "{} {} failed: {}", method_word(method), path, failure->display());
  }
}

ApiClient::ApiClient(std::vector<std::string> base_urls, std::shared_ptr<Sender> agent, std::string app_version,
                     Clock clock)
    : app_version_(std::move(app_version)), agent_(std::move(agent)), clock_(std::move(clock)) {
  hosts_.base_urls = normalize_base_urls(base_urls);
  // The request loop reads the first entry of the order before it checks the size, so the list
  // must never be empty.
  if (hosts_.base_urls.empty()) {
    // A build without an API host is a programming error, not a state to run in.
    std::fputs("ApiClient needs at least one base URL\n", stderr);
    std::abort();
  }
}

void ApiClient::set_token(std::optional<std::string> token) {
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
}

// Returns a copy, since another thread may replace token_ as soon as the lock is released.
std::optional<std::string> ApiClient::token() const {
  std::shared_lock lock(token_mutex_);
  return token_;
}

void ApiClient::set_language(std::string language) {
  std::unique_lock lock(language_mutex_);
  language_ = std::move(language);
}

void ApiClient::set_device_id(std::optional<std::string> device_id) {
  std::unique_lock lock(device_id_mutex_);
  device_id_ = std::move(device_id);
}

std::optional<std::string> ApiClient::device_id() const {
  std::shared_lock lock(device_id_mutex_);
  return device_id_;
}

// Takes no lock itself: the caller must hold hosts_mutex_. With three hosts and a young fallback 2
// the order 0, 1, 2 becomes 2, 0, 1; the other hosts stay in line behind it.
std::vector<std::size_t> ApiClient::order_of(const Hosts& hosts) const {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < hosts.base_urls.size(); ++i) order.push_back(i);
  // The bound keeps the erase below inside the vector.
  if (hosts.fallback && hosts.fallback->index != 0 && hosts.fallback->index < order.size()) {
    const auto now = clock_();
    // A clock reading before the remembered instant counts as young.
    if (now < hosts.fallback->since || now - hosts.fallback->since < kFallbackMemory) {
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(hosts.fallback->index));
      order.insert(order.begin(), hosts.fallback->index);
    }
  }
  return order;
}

std::vector<std::size_t> ApiClient::host_order() const {
  std::lock_guard lock(hosts_mutex_);
  return order_of(hosts_);
}

// Called for an HTTP refusal as well as a success, since both show that the host was reached. An
// answer from host 0 ends the fallback's preference at once.
void ApiClient::record_answer(std::size_t index) {
  std::lock_guard lock(hosts_mutex_);
  if (index == 0) {
    hosts_.fallback.reset();
    return;
  }
  // If host 1 answers at 0 s and again at 500 s, the instant stays at 0 s, so from 600 s on host 0
  // is tried first. If host 1 has to answer again after that, a new period starts.
  const auto now = clock_();
  const auto& fb = hosts_.fallback;
  // The same host within its 600 s keeps its first instant: answers do not extend it.
  if (fb && fb->index == index && (now < fb->since || now - fb->since < kFallbackMemory)) return;
  hosts_.fallback = Fallback{index, now};
}

void ApiClient::apply_headers(Request& request, bool with_authorization) const {
  request.headers.push_back({"X-Platform", "windows"});
  request.headers.push_back({"X-App-Version", app_version_});
  {
    std::shared_lock lock(language_mutex_);
    request.headers.push_back({"Accept-Language", language_});
  }
  request.headers.push_back({"Accept", "application/json"});
  if (with_authorization) {
    std::shared_lock lock(token_mutex_);
    // Without a token the request still goes out, just without this header.
    if (token_) request.headers.push_back({"Authorization", "Bearer " + *token_});
  }
}

void ApiClient::apply_adblock_headers(Request& request, const std::optional<std::string>& etag) const {
  request.headers.push_back({"X-Platform", "windows"});
  request.headers.push_back({"X-App-Version", app_version_});
  // tag_of removed the quotes from the stored tag; If-None-Match needs them back.
  if (etag) request.headers.push_back({"If-None-Match", "\"" + *etag + "\""});
}

}  // namespace tw_api::client
