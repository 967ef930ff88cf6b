// The TLS stream's record reader on sealed records of any type and length (see
// record_harness.h for the input's layout and what is checked).
#include <cstddef>
#include <cstdint>

#include "record_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw_fuzz::records::Harness harness;
  harness.add(tw_proto::ByteView(data, size));
  return 0;
}
