#pragma once
// The two queues between the GUI and the backend thread carry these values and nothing
// else: a BackendCommand travels to the backend, a BackendEvent back to the GUI. Every
// message owns its payload. A failure text in an event is the message text of an ApiError
// (no "HTTP {}: " or "network error: " prefix).
//
// Commands and events hold passwords and tokens: log only kind_name(), never the value.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/usage.h"
#include "tw_api/records.h"
#include "tw_api/web_signin/web_signin.h"
#include "tw_protocol/start_params.h"

namespace tarnwell::backend {

// The four page texts of the browser sign-in, in the current UI language.
using SignInPageTexts = tw_api::web_signin::SignInPageTexts;

// A two-way result of a request: the record, or the message text of the failure.
template <class T>
using Outcome = std::expected<T, std::string>;

namespace command {
struct SetToken {
  std::optional<std::string> token;  // none signs out
  bool operator==(const SetToken&) const = default;
};
struct SetLanguage {
  std::string language;  // "en" or "ru"
  bool operator==(const SetLanguage&) const = default;
};
struct SignIn {
  std::string email;
  std::string password;
  bool register_account = false;  // true creates an account
  bool operator==(const SignIn&) const = default;
};
struct Pair {
  std::string code;
  bool operator==(const Pair&) const = default;
};
struct BrowserSignIn {
  SignInPageTexts texts;
  bool operator==(const BrowserSignIn&) const = default;
};
struct CancelSignIn {
  bool operator==(const CancelSignIn&) const = default;
};
struct RefreshAccount {
  bool operator==(const RefreshAccount&) const = default;
};
struct LoadCountries {
  bool operator==(const LoadCountries&) const = default;
};
struct Ping {
  bool forced = false;  // the user asked for it
  bool operator==(const Ping&) const = default;
};
struct Connect {
  std::vector<std::string> countries;  // country codes in try order
  tw_protocol::RoutingSpec routing;
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct ApplyRouting {
  tw_protocol::RoutingSpec routing;
  bool operator==(const ApplyRouting&) const = default;
};
struct LoadPlans {
  std::string country;
  bool operator==(const LoadPlans&) const = default;
};
struct Checkout {
  std::string plan_slug;
  std::string payment_method;
  std::string country_code;
  bool operator==(const Checkout&) const = default;
};
struct OpenPaymentPage {
  bool operator==(const OpenPaymentPage&) const = default;
};
struct CancelPayment {
  bool operator==(const CancelPayment&) const = default;
};
struct Redeem {
  std::string code;
  bool operator==(const Redeem&) const = default;
};
struct LoadTickets {
  bool operator==(const LoadTickets&) const = default;
};
struct LoadTicket {
  std::string slug;
  bool operator==(const LoadTicket&) const = default;
};
struct CreateTicket {
  std::string subject;
  std::string category;
  std::string message;
  bool operator==(const CreateTicket&) const = default;
};
struct ReplyTicket {
  std::string slug;
  std::string text;
  bool operator==(const ReplyTicket&) const = default;
};
struct LoadReferrals {
  bool operator==(const LoadReferrals&) const = default;
};
struct LoadDevices {
  bool operator==(const LoadDevices&) const = default;
};
struct RemoveDevice {
  std::uint64_t id = 0;
  bool operator==(const RemoveDevice&) const = default;
};
struct RequestPairCode {
  bool operator==(const RequestPairCode&) const = default;
};
struct RequestHappLink {
  bool operator==(const RequestHappLink&) const = default;
};
struct RefreshRoutingList {
  std::string list;  // the list's slug
  bool force = false;  // ignore a fresh cache
  bool operator==(const RefreshRoutingList&) const = default;
};
struct CheckUpdate {
  bool operator==(const CheckUpdate&) const = default;
};
struct SetServiceInstalled {
  bool install = false;  // false removes
  bool operator==(const SetServiceInstalled&) const = default;
};
}  // namespace command

// The 29 commands, in this order.
using BackendCommandValue =
    std::variant<command::SetToken, command::SetLanguage, command::SignIn, command::Pair, command::BrowserSignIn,
                 command::CancelSignIn, command::RefreshAccount, command::LoadCountries, command::Ping,
                 command::Connect, command::Disconnect, command::ApplyRouting, command::LoadPlans,
                 command::Checkout, command::OpenPaymentPage, command::CancelPayment, command::Redeem,
                 command::LoadTickets, command::LoadTicket, command::CreateTicket, command::ReplyTicket,
                 command::LoadReferrals, command::LoadDevices, command::RemoveDevice, command::RequestPairCode,
                 command::RequestHappLink, command::RefreshRoutingList, command::CheckUpdate,
                 command::SetServiceInstalled>;

struct BackendCommand : BackendCommandValue {
  using BackendCommandValue::variant;
};

// The kind of a toast; the GUI picks the text by the key each kind names.
namespace notice {
struct TryingNext {
  bool operator==(const TryingNext&) const = default;
};
struct CountryFailover {
  std::string from;  // the country that failed
  std::string to;    // the next one tried
  bool operator==(const CountryFailover&) const = default;
};
struct ConnectedViaFallback {
  std::string wanted;  // the first country of the list
  std::string used;    // the country that connected
  bool operator==(const ConnectedViaFallback&) const = default;
};
struct AllFailed {
  bool operator==(const AllFailed&) const = default;
};
struct ConnectFailed {
  std::string text;
  bool operator==(const ConnectFailed&) const = default;
};
struct AdminDenied {
  bool operator==(const AdminDenied&) const = default;
};
struct PingFailed {
  bool operator==(const PingFailed&) const = default;
};
struct PaymentSuccess {
  bool operator==(const PaymentSuccess&) const = default;
};
struct PaymentTimeout {
  bool operator==(const PaymentTimeout&) const = default;
};
struct TrialStarted {
  bool operator==(const TrialStarted&) const = default;
};
struct RedeemSuccess {
  bool operator==(const RedeemSuccess&) const = default;
};
struct DevicesRemoved {
  bool operator==(const DevicesRemoved&) const = default;
};
struct OtherVpn {
  std::string text;
  bool operator==(const OtherVpn&) const = default;
};
struct TrafficTaken {
  std::string text;
  bool operator==(const TrafficTaken&) const = default;
};
struct SessionExpired {
  bool operator==(const SessionExpired&) const = default;
};
struct GoogleFailed {
  std::string text;
  bool operator==(const GoogleFailed&) const = default;
};
struct GoogleRejected {
  std::string code;  // the browser sign-in's refusal code
  bool operator==(const GoogleRejected&) const = default;
};
struct Text {
  std::string text;  // shown unchanged
  bool operator==(const Text&) const = default;
};
}  // namespace notice

// The 18 notices, in this order.
using NoticeValue =
    std::variant<notice::TryingNext, notice::CountryFailover, notice::ConnectedViaFallback, notice::AllFailed,
                 notice::ConnectFailed, notice::AdminDenied, notice::PingFailed, notice::PaymentSuccess,
                 notice::PaymentTimeout, notice::TrialStarted, notice::RedeemSuccess, notice::DevicesRemoved,
                 notice::OtherVpn, notice::TrafficTaken, notice::SessionExpired, notice::GoogleFailed,
                 notice::GoogleRejected, notice::Text>;

struct Notice : NoticeValue {
  using NoticeValue::variant;
};

// The UI text key of a notice: "toast_trying_next", ...; GoogleRejected picks by its code.
std::string_view text_key(const Notice& notice);

// The connection as the GUI shows it. No time: the GUI notes when Connected arrives.
namespace conn_state {
struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  std::string country;  // the country code
  std::string server;   // the host name of the server carrying the tunnel
  bool operator==(const Connected&) const = default;
};
}  // namespace conn_state

using ConnStateValue = std::variant<conn_state::Disconnected, conn_state::Connecting, conn_state::Connected>;
struct ConnState : ConnStateValue {
  using ConnStateValue::variant;
};

namespace event {
struct SignedIn {
  std::string token;
  std::optional<std::string> email;
  bool operator==(const SignedIn&) const = default;
};
struct SignInFailed {
  std::string message;
  bool operator==(const SignInFailed&) const = default;
};
struct SignInPending {
  bool pending = false;
  bool operator==(const SignInPending&) const = default;
};
struct SessionExpired {
  bool operator==(const SessionExpired&) const = default;
};
struct Profile {
  tw_api::User user;
  bool operator==(const Profile&) const = default;
};
struct Status {
  tw_api::UserStatus status;
  bool operator==(const Status&) const = default;
};
struct Countries {
  tw_api::CountryListResponse list;
  bool operator==(const Countries&) const = default;
};
struct Pinging {
  bool active = false;
  bool operator==(const Pinging&) const = default;
};
struct Pings {
  // Country code to the latency in milliseconds; none when no server of it answered.
  std::map<std::string, std::optional<std::uint32_t>> latency;
  bool operator==(const Pings&) const = default;
};
struct Conn {
  ConnState state;
  bool operator==(const Conn&) const = default;
};
struct SelectedCountry {
  std::string country;
  bool operator==(const SelectedCountry&) const = default;
};
struct Usage {
  backend::Usage usage;  // as held in memory
  std::uint64_t rx_bps = 0;  // 0 unless tunnel statistics caused the event
  std::uint64_t tx_bps = 0;
  bool operator==(const Usage&) const = default;
};
struct Toast {
  Notice notice;
  bool operator==(const Toast&) const = default;
};
struct Plans {
  Outcome<std::vector<tw_api::Plan>> plans;
  bool operator==(const Plans&) const = default;
};
struct CheckoutPending {
  std::optional<std::string> payment_method;  // none: the request ended
  bool operator==(const CheckoutPending&) const = default;
};
struct CheckoutFailed {
  std::string message;
  bool forbidden = false;  // the service answered 403
  bool operator==(const CheckoutFailed&) const = default;
};
struct PaymentWatch {
  std::optional<std::string> url;  // none: the watch ended
  bool operator==(const PaymentWatch&) const = default;
};
struct PaymentDone {
  bool operator==(const PaymentDone&) const = default;
};
struct Redeemed {
  std::optional<std::string> error;  // none: the code was accepted
  bool operator==(const Redeemed&) const = default;
};
struct Tickets {
  Outcome<std::vector<tw_api::SupportTicket>> tickets;
  bool operator==(const Tickets&) const = default;
};
struct Ticket {
  Outcome<tw_api::TicketDetailResponse> ticket;
  bool operator==(const Ticket&) const = default;
};
struct TicketCreated {
  Outcome<tw_api::SupportTicket> ticket;
  bool operator==(const TicketCreated&) const = default;
};
struct ReplySent {
  Outcome<tw_api::TicketDetailResponse> ticket;
  bool operator==(const ReplySent&) const = default;
};
struct Referrals {
  tw_api::ReferralInfo info;
  bool operator==(const Referrals&) const = default;
};
struct Devices {
  Outcome<tw_api::DevicesResponse> devices;
  bool operator==(const Devices&) const = default;
};
struct PairCode {
  Outcome<tw_api::PairCode> code;
  bool operator==(const PairCode&) const = default;
};
struct HappLink {
  Outcome<std::string> link;
  bool operator==(const HappLink&) const = default;
};
struct RoutingList {
  std::string slug;
  std::vector<tw_api::RoutingRule> rules;
  bool operator==(const RoutingList&) const = default;
};
struct Update {
  tw_api::AppUpdate update;
  bool operator==(const Update&) const = default;
};
struct ServiceStatus {
  bool installed = false;
  bool busy = false;  // an install or removal runs
  std::optional<std::string> error;  // of the last one
  bool operator==(const ServiceStatus&) const = default;
};
}  // namespace event

// The 30 events, in this order.
using BackendEventValue =
    std::variant<event::SignedIn, event::SignInFailed, event::SignInPending, event::SessionExpired, event::Profile,
                 event::Status, event::Countries, event::Pinging, event::Pings, event::Conn,
                 event::SelectedCountry, event::Usage, event::Toast, event::Plans, event::CheckoutPending,
                 event::CheckoutFailed, event::PaymentWatch, event::PaymentDone, event::Redeemed, event::Tickets,
                 event::Ticket, event::TicketCreated, event::ReplySent, event::Referrals, event::Devices,
                 event::PairCode, event::HappLink, event::RoutingList, event::Update, event::ServiceStatus>;

struct BackendEvent : BackendEventValue {
  using BackendEventValue::variant;
};

// The kind's name alone ("SignIn", "SignedIn", "Toast"): what a log line may show.
std::string_view kind_name(const BackendCommand& command);
std::string_view kind_name(const BackendEvent& event);
std::string_view kind_name(const Notice& notice);

}  // namespace tarnwell::backend
