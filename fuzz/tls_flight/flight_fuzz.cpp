// The server's encrypted flight after the ServerHello, on records that open: the input
// carries the secrets of a handshake and the plaintext of each record (see
// flight_input.h), so that mutations of a captured real flight reach the Certificate
// check, the Finished check and whatever follows them. A reported Finished must end on a
// record boundary inside the bytes received and only ever follow a Certificate that
// passes the REALITY check and a Finished that carries the transcript's verify data.
#include <cstddef>
#include <cstdint>

#include "flight_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = tw_fuzz::flight::decode(tw_proto::ByteView(data, size));
  if (input) (void)tw_fuzz::flight::run(*input);
  return 0;
}
