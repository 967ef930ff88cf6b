// The message vocabulary: notice keys, and kind names that hide the payload.

#include <gtest/gtest.h>

#include "backend/messages.h"

namespace {

namespace tb = tarnwell::backend;

// Pairs one notice of each listed kind with the key text_key must return. Rejection reasons match
// case-sensitively: "conflict" gives google_err_conflict, while "Conflict" falls through to
// google_err_generic. A Text notice has no key, since its own string is what gets shown, so an
// empty key is a regular result.
TEST(Notices, TextKeys) {
  const std::vector<std::pair<tb::Notice, std::string_view>> table = {
      {tb::notice::TryingNext{}, "toast_trying_next"},
      {tb::notice::CountryFailover{"DE", "NL"}, "toast_country_failover"},
      {tb::notice::RedeemSuccess{}, "redeem_success"},
      {tb::notice::DevicesRemoved{}, "devices_removed"},
      {tb::notice::SessionExpired{}, "session_expired"},
      {tb::notice::GoogleFailed{"x"}, "google_failed"},
      {tb::notice::GoogleRejected{"unverified"}, "google_err_unverified"},
      {tb::notice::GoogleRejected{"conflict"}, "google_err_conflict"},
      {tb::notice::GoogleRejected{"disabled"}, "google_err_disabled"},
      {tb::notice::GoogleRejected{"Conflict"}, "google_err_generic"},
      {tb::notice::Text{"shown as it is"}, ""},
  };
  // The failure message uses kind_name, so several GoogleRejected rows print the same name; the
  // differing keys tell them apart.
  for (const auto& [notice, key] : table) EXPECT_EQ(tb::text_key(notice), key) << tb::kind_name(notice);
}

// The sample commands and events carry an address, a password and a token, so an exact match on
// the bare name proves that none of them leaks into it.
TEST(Messages, KindNamesCarryNoPayload) {
  EXPECT_EQ(tb::kind_name(tb::BackendCommand(tb::command::SignIn{"a@b", "secret", false})), "SignIn");
  EXPECT_EQ(tb::kind_name(tb::BackendCommand(tb::command::SetServiceInstalled{true})), "SetServiceInstalled");
  EXPECT_EQ(tb::kind_name(tb::BackendEvent(tb::event::SignedIn{"token", std::nullopt})), "SignedIn");
  EXPECT_EQ(tb::kind_name(tb::BackendEvent(tb::event::ServiceStatus{})), "ServiceStatus");
  // None and an error text are ordinary values of these events.
  EXPECT_NE(tb::BackendEvent(tb::event::Redeemed{std::nullopt}), tb::BackendEvent(tb::event::Redeemed{"no"}));
  EXPECT_NE(tb::BackendEvent(tb::event::PaymentWatch{std::nullopt}), tb::BackendEvent(tb::event::PaymentWatch{"u"}));
}

}  // namespace
