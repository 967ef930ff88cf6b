#pragma once
// The request loop shared by every endpoint (private to the client's sources).

#include "tw/log.h"
#include "tw_api/client/api_client.h"
#include "tw_api/client/read_answer.h"
#include "tw_api/client/text.h"

namespace tw_api::client {

template <class T>
ApiResult<T> ApiClient::run_with_failover(Method method, std::string_view path,
                                          const std::function<void(Request&)>& prepare, const Send& send,
                                          std::size_t body_limit, const Map<T>& map) {
  std::vector<std::size_t> order;
  std::vector<std::string> urls;
  {
    std::lock_guard lock(hosts_mutex_);
    order = order_of(hosts_);
    urls = hosts_.base_urls;
  }
  for (std::size_t i = 0;; ++i) {
    const std::size_t k = order[i];
    Request request{.method = std::string(method_word(method)), .url = urls[k] + std::string(path)};
    request.body_limit = body_limit;
    prepare(request);
    ApiResult<T> result = map(send(*agent_, std::move(request)));
    if (result || !result.error().is_network()) {
      record_answer(k);
      return result;
    }
    if (i + 1 == order.size()) return result;
    // A POST goes on only when none of its bytes can have left: its text says nothing of
    // that (a failed read can say "unreachable"), so the transport's stage decides.
    if (method == Method::Post && !result.error().unsent) return result;
    TW_WARN("tw_api::client", "api: {} unreachable ({}), trying the next host", urls[k], result.error().display());
  }
}

template <class T>
ApiResult<T> ApiClient::send_with_failover(Method method, const std::string& path, const Send& send,
                                           bool with_authorization, const Map<T>& map) {
  return run_with_failover<T>(
      method, path, [&](Request& r) { apply_headers(r, with_authorization); }, send, kBodyLimit, map);
}

}  // namespace tw_api::client
