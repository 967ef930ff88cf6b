#pragma once
// The blocking client of the service's REST API. One object, shared by reference count
// with every request job; each call runs on the caller's thread and returns its record
// or an ApiError.
//
// Every call tries the base URLs in host order: ascending, except that a fallback host
// that answered within the last 600 s goes first. A GET moves to the next host on any
// network error; a POST only when it could not connect at all (it may otherwise have
// reached the server). An answer of any status ends the loop and is recorded: one from
// the primary clears the remembered fallback. The locks are never held while a request
// is on the network.
//
// The token and the request bodies never reach a log line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tw/json/json.h"
#include "tw_api/client/api_error.h"
#include "tw_api/client/send_body.h"
#include "tw_api/records.h"

namespace tw_api::client {

inline constexpr std::size_t kAdblockBodyLimit = 33'554'432;

// The ad-block download: 304, or the gzip bytes of the list with the new entity tag
// (without its double quotes; absent when the answer had none that could be kept).
struct AdblockFetch {
  struct NotModified {
    bool operator==(const NotModified&) const = default;
  };
  struct Updated {
    std::string body;
    std::optional<std::string> etag;
    bool operator==(const Updated&) const = default;
  };
  std::variant<NotModified, Updated> value;

  bool not_modified() const { return std::holds_alternative<NotModified>(value); }
  const Updated* updated() const { return std::get_if<Updated>(&value); }
  bool operator==(const AdblockFetch&) const = default;
};

enum class Method { Get, Post };
std::string_view method_word(Method m);

// The request log line after an endpoint call: DEBUG "{} {} ok" or WARN "{} {} failed: {}".
void log_outcome(Method method, std::string_view path, const ApiError* failure);

class ApiClient {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFallbackMemory{600};

  // Stops the program when the list normalizes to nothing.
  ApiClient(std::vector<std::string> base_urls, std::shared_ptr<Sender> agent, std::string app_version,
            Clock clock = [] { return std::chrono::steady_clock::now(); });
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  void set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;
  void set_language(std::string language);
  void set_device_id(std::optional<std::string> device_id);

  // The base URL indices in the order a request tries them.
  std::vector<std::size_t> host_order() const;

  ApiResult<AppUpdate> check_update(std::uint32_t version_code);
  ApiResult<void> post_events(const tw::json::Value& events);
  ApiResult<AdblockFetch> fetch_adblock_list(std::optional<std::string> etag);
  ApiResult<CreateTicketResponse> create_ticket(const TicketBody& body);
  ApiResult<AuthResponse> auth_desktop(std::string grant, std::string verifier, std::string device_name);
  ApiResult<void> remove_device(std::int64_t id);
  ApiResult<RoutingRulesResponse> routing_rules(std::string_view list);
  ApiResult<PairCode> create_pair_code();
  ApiResult<AuthResponse> auth_pair(std::string code, std::string device_name);
  ApiResult<AuthResponse> login(std::string email, std::string password, std::string device_name);
  ApiResult<PlansResponse> plans(std::string_view country_code);
  ApiResult<TicketDetailResponse> reply_ticket(std::string slug, std::string message);
  ApiResult<RedeemResponse> redeem(std::string code);
  ApiResult<UserStatus> user_status();
  ApiResult<TicketDetailResponse> ticket(std::string_view slug);
  ApiResult<ConnectResponse> connect(std::string_view country_code);
  ApiResult<DevicesResponse> devices();
  ApiResult<User> profile();
  ApiResult<ServerListResponse> servers();
  ApiResult<SupportTicketsResponse> tickets();
  ApiResult<CheckoutResponse> checkout(std::string plan_slug, std::string payment_method, std::string country_code);
  // The service's "register" (a reserved word here).
  ApiResult<AuthResponse> register_account(std::string email, std::string password, std::string device_name);
  ApiResult<CountryListResponse> countries();
  ApiResult<HappLink> happ_link();
  ApiResult<ReferralInfo> referrals();

 private:
  // Sends one prepared request (URL and headers set) on the agent.
  using Send = std::function<tw::Result<Response>(Sender&, Request)>;
  template <class T>
  using Map = std::function<ApiResult<T>(const tw::Result<Response>&)>;

  struct Fallback {
    std::size_t index = 0;
    std::chrono::steady_clock::time_point since;
  };
  struct Hosts {
    std::vector<std::string> base_urls;
    std::optional<Fallback> fallback;
  };

  std::vector<std::size_t> order_of(const Hosts& hosts) const;
  void apply_headers(Request& request, bool with_authorization) const;
  void apply_adblock_headers(Request& request, const std::optional<std::string>& etag) const;
  void record_answer(std::size_t index);

  // The request loop over the host order; `prepare` sets the headers of each attempt.
  template <class T>
  ApiResult<T> run_with_failover(Method method, std::string_view path, const std::function<void(Request&)>& prepare,
                                 const Send& send, std::size_t body_limit, const Map<T>& map);
  template <class T>
  ApiResult<T> send_with_failover(Method method, const std::string& path, const Send& send, bool with_authorization,
                                  const Map<T>& map);

  template <class T>
  ApiResult<T> get(const std::string& path, bool with_authorization);
  template <class T>
  ApiResult<T> post(const std::string& path, const Send& send, bool with_authorization);

  ApiResult<void> post_value(const std::string& path, tw::json::Value body);
  ApiResult<AuthResponse> post_credentials(const std::string& path, LoginBody body);
  std::optional<std::string> device_id() const;

  const std::string app_version_;
  const std::shared_ptr<Sender> agent_;
  const Clock clock_;

  mutable std::mutex hosts_mutex_;
  Hosts hosts_;
  mutable std::shared_mutex token_mutex_;
  std::optional<std::string> token_;
  mutable std::shared_mutex language_mutex_;
  std::string language_ = "en";
  mutable std::shared_mutex device_id_mutex_;
  std::optional<std::string> device_id_;
};

}  // namespace tw_api::client

namespace tw_api {
using client::AdblockFetch;
using client::ApiClient;
using client::ApiError;
}  // namespace tw_api
