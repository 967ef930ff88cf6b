#include "readers.h"

namespace api_fuzz {

void read_account_envelopes(std::string_view text) {
  using namespace tw_api;
  read_envelope<JsonValue>(text);
  read_envelope<UserStatus>(text);
  read_envelope<AuthResponse>(text);
  read_envelope<ReferralInfo>(text);
  read_envelope<DevicesResponse>(text);
  read_envelope<PairCode>(text);
}

}  // namespace api_fuzz
