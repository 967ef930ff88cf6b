// Service answers on arbitrary bytes: no crash in any envelope reader, and every record
// with a local copy writes a form that reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tw_api/records.h"

namespace {

template <class T>
void read_envelope(std::string_view body) {
  (void)tw_api::Envelope<T>::from_json(body);
}

template <class T>
void round_trip(std::string_view text) {
  auto first = T::deserialize(text);
  if (!first) return;
  auto again = T::deserialize(T::serialize(*first));
  if (!again || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tw_api;
  read_envelope<JsonValue>(text);
  read_envelope<UserStatus>(text);
  read_envelope<AuthResponse>(text);
  read_envelope<ReferralInfo>(text);
  read_envelope<PlansResponse>(text);
  read_envelope<RedeemResponse>(text);
  read_envelope<DevicesResponse>(text);
  read_envelope<CheckoutResponse>(text);
  read_envelope<ServerListResponse>(text);
  read_envelope<CreateTicketResponse>(text);
  read_envelope<RoutingRulesResponse>(text);
  read_envelope<TicketDetailResponse>(text);
  read_envelope<SupportTicketsResponse>(text);
  read_envelope<HappLink>(text);
  read_envelope<PairCode>(text);
  read_envelope<AppUpdate>(text);
  round_trip<User>(text);
  round_trip<ConnectResponse>(text);
  round_trip<CountryListResponse>(text);
  round_trip<RoutingRule>(text);
  return 0;
}
