// The operations of the service API: method, path and query, authorization, body.
#include <fmt/format.h>

#include "failover.h"

namespace tw_api::client {

namespace {

// Named values for the with_authorization argument. The calls that return an AuthResponse pass
// kNoAuth, so a token already stored does not go out with a sign-in.
constexpr bool kAuth = true;
constexpr bool kNoAuth = false;

tw::Result<Response> send_plain(Sender& sender, Request request) { return sender.send(std::move(request)); }

// Runs once for each call, after the failover has ended: hosts given up on the way have their own
// warnings in the request loop.
template <class T>
void log_result(Method method, std::string_view path, const ApiResult<T>& result) {
  log_outcome(method, path, result ? nullptr : &result.error());
}

}  // namespace

// A GET moves on to the next host after any network error, even a timeout once the request was
// sent or a body that broke off.
template <class T>
ApiResult<T> ApiClient::get(const std::string& path, bool with_authorization) {
  auto result = send_with_failover<T>(Method::Get, path, &send_plain, with_authorization, &read_envelope<T>);
  log_result(Method::Get, path, result);
  return result;
}

// The loop may call send once for each host, so send must leave its captured body intact for the
// next try. The callers capture by reference, which works because the whole exchange ends before
// this returns. After a network error a POST moves on only if the transport marked it unsent.
template <class T>
ApiResult<T> ApiClient::post(const std::string& path, const Send& send, bool with_authorization) {
  auto result = send_with_failover<T>(Method::Post, path, send, with_authorization, &read_envelope<T>);
  log_result(Method::Post, path, result);
  return result;
}

// Separate from post because that one reads its answer with read_envelope<T>, while a void result
// needs read_ack. The body is a parameter by value, so it outlives each try that the lambda
// serves.
ApiResult<void> ApiClient::post_value(const std::string& path, tw::json::Value body) {
  const Send send = [&body](Sender& s, Request r) { return send_json_value(s, std::move(r), body); };
  auto result = send_with_failover<void>(Method::Post, path, send, kAuth, &read_ack);
  log_result(Method::Post, path, result);
  return result;
}

// Shared by login and registration, which send the same fields and differ only in the path.
ApiResult<AuthResponse> ApiClient::post_credentials(const std::string& path, LoginBody body) {
  return post<AuthResponse>(path, [&body](Sender& s, Request r) { return send_login_body(s, std::move(r), body); },
                            kNoAuth);
}

// The number needs no encoding: version 42 simply ends the path with version_code=42.
ApiResult<AppUpdate> ApiClient::check_update(std::uint32_t version_code) {
  return get<AppUpdate>(fmt::format("/v1/app/update?platform=windows&version_code={}", version_code), kNoAuth);
}

ApiResult<void> ApiClient::post_events(const tw::json::Value& events) { return post_value("/v1/events", events); }

ApiResult<CreateTicketResponse> ApiClient::create_ticket(const TicketBody& body) {
  return post<CreateTicketResponse>(
      "/v1/support/tickets", [&body](Sender& s, Request r) { return send_ticket_body(s, std::move(r), body); },
      kAuth);
}

// The device id is copied once, before the first try, so each host gets the same one even if
// set_device_id runs meanwhile.
ApiResult<AuthResponse> ApiClient::auth_desktop(std::string grant, std::string verifier, std::string device_name) {
  const DesktopBody body{.grant = std::move(grant),
                         .verifier = std::move(verifier),
                         .device_id = device_id(),
                         .device_name = std::move(device_name)};
  return post<AuthResponse>(
      "/v1/auth/desktop", [&body](Sender& s, Request r) { return send_desktop_body(s, std::move(r), body); },
      kNoAuth);
}

ApiResult<void> ApiClient::remove_device(std::int64_t id) {
  return post_value("/v1/user/devices/remove", remove_device_body(id));
}

// The name goes into a query, where a bare & would end the value and start another parameter.
ApiResult<RoutingRulesResponse> ApiClient::routing_rules(std::string_view list) {
  return get<RoutingRulesResponse>("/v1/routing/rules?list=" + url_encode(list), kNoAuth);
}

ApiResult<PairCode> ApiClient::create_pair_code() {
  // A named local, since the lambda holds a reference to it until post returns.
  const auto body = empty_body();
  return post<PairCode>(
      "/v1/user/devices/pair-code", [&body](Sender& s, Request r) { return send_json_value(s, std::move(r), body); },
      kAuth);
}

ApiResult<AuthResponse> ApiClient::auth_pair(std::string code, std::string device_name) {
  const PairBody body{.code = std::move(code), .device_id = device_id(), .device_name = std::move(device_name)};
  return post<AuthResponse>(
      "/v1/auth/pair", [&body](Sender& s, Request r) { return send_pair_body(s, std::move(r), body); }, kNoAuth);
}

// The device id comes from the client's own state, not from the caller, and may be unset.
ApiResult<AuthResponse> ApiClient::login(std::string email, std::string password, std::string device_name) {
  return post_credentials("/v1/auth/login", LoginBody{.email = std::move(email),
                                                      .password = std::move(password),
                                                      .device_id = device_id(),
                                                      .device_name = std::move(device_name)});
}

ApiResult<AuthResponse> ApiClient::register_account(std::string email, std::string password,
                                                    std::string device_name) {
  return post_credentials("/v1/auth/register", LoginBody{.email = std::move(email),
                                                         .password = std::move(password),
                                                         .device_id = device_id(),
                                                         .device_name = std::move(device_name)});
}

ApiResult<PlansResponse> ApiClient::plans(std::string_view country_code) {
  std::string path = "/v1/billing/plans?platform=windows&multiplan=1";
  // An empty code leaves the parameter out instead of sending an empty value. With DE the path
  // ends in &multiplan=1&country=DE.
  if (!country_code.empty()) path += "&country=" + url_encode(country_code);
  return get<PlansResponse>(path, kAuth);
}

ApiResult<TicketDetailResponse> ApiClient::reply_ticket(std::string slug, std::string message) {
  // The helper takes the message first and the slug second, the reverse of this method. Both are
  // strings, so a swap would still compile.
  const auto body = ticket_reply_body(std::move(message), std::move(slug));
  return post<TicketDetailResponse>(
      "/v1/support/ticket/reply", [&body](Sender& s, Request r) { return send_json_value(s, std::move(r), body); },
      kAuth);
}

ApiResult<RedeemResponse> ApiClient::redeem(std::string code) {
  const auto body = redeem_body(std::move(code));
  return post<RedeemResponse>(
      "/v1/billing/redeem", [&body](Sender& s, Request r) { return send_json_value(s, std::move(r), body); }, kAuth);
}

ApiResult<UserStatus> ApiClient::user_status() { return get<UserStatus>("/v1/user/status", kAuth); }

ApiResult<TicketDetailResponse> ApiClient::ticket(std::string_view slug) {
  return get<TicketDetailResponse>("/v1/support/ticket?slug=" + url_encode(slug), kAuth);
}

// Being a GET, this may reach two hosts: if the first times out after taking the request, the next
// one is asked as well.
ApiResult<ConnectResponse> ApiClient::connect(std::string_view country_code) {
  return get<ConnectResponse>("/v1/connect?country=" + url_encode(country_code), kAuth);
}

ApiResult<DevicesResponse> ApiClient::devices() { return get<DevicesResponse>("/v1/user/devices", kAuth); }

ApiResult<User> ApiClient::profile() { return get<User>("/v1/user/profile", kAuth); }

ApiResult<ServerListResponse> ApiClient::servers() { return get<ServerListResponse>("/v1/servers", kAuth); }

ApiResult<SupportTicketsResponse> ApiClient::tickets() {
  return get<SupportTicketsResponse>("/v1/support/tickets", kAuth);
}

// If the answer is lost after the request may have left, the caller gets the error and no second
// checkout goes to the next host. Only a failure marked unsent, such as a refused connection,
// moves on.
ApiResult<CheckoutResponse> ApiClient::checkout(std::string plan_slug, std::string payment_method,
                                                std::string country_code) {
  const CheckoutBody body{.plan_slug = std::move(plan_slug),
                          .payment_method = std::move(payment_method),
                          .country_code = std::move(country_code)};
  return post<CheckoutResponse>(
      "/v1/billing/checkout", [&body](Sender& s, Request r) { return send_checkout_body(s, std::move(r), body); },
      kAuth);
}

ApiResult<CountryListResponse> ApiClient::countries() { return get<CountryListResponse>("/v1/countries", kAuth); }

// Takes no input but is still a POST, so unlike the GETs around it a lost answer is not asked for
// again at another host.
ApiResult<HappLink> ApiClient::happ_link() {
  const auto body = empty_body();
  return post<HappLink>(
      "/v1/user/devices/happ-link", [&body](Sender& s, Request r) { return send_json_value(s, std::move(r), body); },
      kAuth);
}

ApiResult<ReferralInfo> ApiClient::referrals() { return get<ReferralInfo>("/v1/referrals", kAuth); }

}  // namespace tw_api::client
