/*
 * Turns the alternative held by a command, event or notice into a fixed string, using the
 * variant's index as the position in a table. The order of the tables must therefore follow the
 * order of the alternatives in the variant types. The views returned point at string literals, so
 * they outlive the message, and they carry none of its payload.
 */
#include "backend/messages.h"

#include <array>

namespace tarnwell::backend {

namespace {

// The position is the variant index counted from 0: SetToken is 0, Ping is 8.
constexpr std::array<std::string_view, 29> kCommandNames{
    "SetToken",      "SetLanguage",     "SignIn",         "Pair",        "BrowserSignIn",   "CancelSignIn",
    "RefreshAccount", "LoadCountries",  "Ping",           "Connect",     "Disconnect",      "ApplyRouting",
    "LoadPlans",     "Checkout",        "OpenPaymentPage", "CancelPayment", "Redeem",        "LoadTickets",
    "LoadTicket",    "CreateTicket",    "ReplyTicket",    "LoadReferrals", "LoadDevices",    "RemoveDevice",
    "RequestPairCode", "RequestHappLink", "RefreshRoutingList", "CheckUpdate", "SetServiceInstalled"};

constexpr std::array<std::string_view, 30> kEventNames{
    "SignedIn",   "SignInFailed", "SignInPending", "SessionExpired", "Profile",        "Status",
    "Countries",  "Pinging",      "Pings",         "Conn",           "SelectedCountry", "Usage",
    "Toast",      "Plans",        "CheckoutPending", "CheckoutFailed", "PaymentWatch", "PaymentDone",
    "Redeemed",   "Tickets",      "Ticket",        "TicketCreated",  "ReplySent",      "Referrals",
    "Devices",    "PairCode",     "HappLink",      "RoutingList",    "Update",         "ServiceStatus"};

constexpr std::array<std::string_view, 18> kNoticeNames{
    "TryingNext",  "CountryFailover", "ConnectedViaFallback", "AllFailed",    "ConnectFailed", "AdminDenied",
    "PingFailed",  "PaymentSuccess",  "PaymentTimeout",       "TrialStarted", "RedeemSuccess", "DevicesRemoved",
    "OtherVpn",    "TrafficTaken",    "SessionExpired",       "GoogleFailed", "GoogleRejected", "Text"};

// These compare counts, not order: a swapped pair of names compiles and mislabels both. The array
// sizes are written out, so raising one without adding a name also compiles and leaves an empty
// view at the end.
static_assert(std::variant_size_v<BackendCommandValue> == kCommandNames.size());
static_assert(std::variant_size_v<BackendEventValue> == kEventNames.size());
static_assert(std::variant_size_v<NoticeValue> == kNoticeNames.size());

// Keys by notice index; GoogleRejected and Text are chosen apart.
constexpr std::array<std::string_view, 18> kNoticeKeys{
    "toast_trying_next",   "toast_country_failover", "toast_connected_via_fallback", "toast_all_failed",
    "toast_connect_failed", "toast_admin_denied",    "toast_ping_failed",            "toast_payment_success",
    "toast_payment_timeout", "toast_trial_started",  "redeem_success",               "devices_removed",
    "toast_other_vpn",     "toast_traffic_taken",    "session_expired",              "google_failed",
    "",                    ""};

}  // namespace

std::string_view text_key(const Notice& notice) {
  // Checked before the table, because this key depends on the code and not only on the kind. An
  // unknown code falls to google_err_generic, so a new refusal code still gets a key.
  if (const auto* rejected = std::get_if<notice::GoogleRejected>(&notice)) {
    if (rejected->code == "unverified") return "google_err_unverified";
    if (rejected->code == "conflict") return "google_err_conflict";
    if (rejected->code == "disabled") return "google_err_disabled";
    return "google_err_generic";
  }
  return kNoticeKeys[notice.index()];
}

// The variant must hold a value: a valueless one has the index npos, far outside the table.
std::string_view kind_name(const BackendCommand& command) { return kCommandNames[command.index()]; }
std::string_view kind_name(const BackendEvent& event) { return kEventNames[event.index()]; }
std::string_view kind_name(const Notice& notice) { return kNoticeNames[notice.index()]; }

}  // namespace tarnwell::backend
