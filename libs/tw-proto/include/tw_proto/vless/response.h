#pragma once
// Removes the node's VLESS response header (version 0, addons length n, n bytes of
// addons) from the front of the plaintext. The header is not validated; a first byte
// other than 0 means there is none and everything passes on. A header that arrives
// over several chunks is collected until all 2 + n bytes are there, so no part of it
// ever reaches the application as data.

#include "tw_proto/bytes.h"

namespace tw_proto::vless {

class ResponseStrip {
 public:
  // The application's bytes in `chunk`; empty while the header is still incomplete or
  // when the chunk held nothing but the header.
  Bytes feed(ByteView chunk) { return feed(Bytes(chunk.begin(), chunk.end())); }
  // The same without a copy once the header is gone.
  Bytes feed(Bytes&& chunk);
  // True once the header has been removed (or found absent); later chunks pass whole.
  bool done() const { return done_; }
  // Header bytes still waiting for the rest of the header.
  std::size_t pending() const { return pending_.size(); }

 private:
  bool done_ = false;
  Bytes pending_;
};

}  // namespace tw_proto::vless
