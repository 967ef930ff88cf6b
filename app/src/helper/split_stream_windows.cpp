#include "helper/line_stream.h"

namespace tarnwell::helper {

// Both halves own the one pipe handle or socket; it closes when the second goes.
tw::Result<std::pair<Stream, Stream>> split_stream(Stream stream) {
  Stream writer = stream.share();
  return std::pair<Stream, Stream>(std::move(stream), std::move(writer));
}

}  // namespace tarnwell::helper
