#include "readers.h"

namespace api_fuzz {

void read_catalogue_envelopes(std::string_view text) {
  using namespace tw_api;
  read_envelope<PlansResponse>(text);
  read_envelope<RedeemResponse>(text);
  read_envelope<CheckoutResponse>(text);
  read_envelope<ServerListResponse>(text);
  read_envelope<RoutingRulesResponse>(text);
  read_envelope<HappLink>(text);
  read_envelope<AppUpdate>(text);
}

}  // namespace api_fuzz
