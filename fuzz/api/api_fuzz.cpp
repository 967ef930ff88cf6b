// Service answers on arbitrary bytes: no crash in any envelope reader, and every record
// with a local copy writes a form that reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  api_fuzz::read_account_envelopes(text);
  api_fuzz::read_catalogue_envelopes(text);
  api_fuzz::read_support_envelopes(text);
  api_fuzz::round_trip_local_copies(text);
  return 0;
}
