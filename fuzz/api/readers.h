#pragma once
// The service answer readers, instantiated in a few files so that the fuzz build compiles
// them side by side (one file holding them all takes minutes under the fuzz flags).
#include <cstdlib>
#include <string_view>

#include "tw_api/records.h"

namespace api_fuzz {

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

void read_account_envelopes(std::string_view text);
void read_catalogue_envelopes(std::string_view text);
void read_support_envelopes(std::string_view text);
void round_trip_local_copies(std::string_view text);

}  // namespace api_fuzz
