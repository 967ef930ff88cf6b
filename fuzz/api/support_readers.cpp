#include "readers.h"

namespace api_fuzz {

void read_support_envelopes(std::string_view text) {
  using namespace tw_api;
  read_envelope<CreateTicketResponse>(text);
  read_envelope<TicketDetailResponse>(text);
  read_envelope<SupportTicketsResponse>(text);
}

void round_trip_local_copies(std::string_view text) {
  using namespace tw_api;
  round_trip<User>(text);
  round_trip<ConnectResponse>(text);
  round_trip<CountryListResponse>(text);
  round_trip<RoutingRule>(text);
}

}  // namespace api_fuzz
