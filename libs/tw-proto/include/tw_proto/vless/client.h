#pragma once
// Opening a VLESS connection on a fresh TLS stream to a node: the request header goes
// out first, then the first bytes (as Vision blocks when Vision is on) or, with Vision
// and nothing to send, one padding-only block. The node's response is not awaited; the
// reader removes it from the first bytes it receives.

// A standard header before Asio's: Asio picks its aligned allocation from the library's
// configuration, and every file must see the same choice.
#include <cstddef>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_proto/config.h"
#include "tw_proto/tls/stream.h"
#include "tw_proto/vless/request.h"
#include "tw_proto/vless/stream.h"

namespace tw_proto::vless {

// Failures carry the context "send VLESS header"; a domain longer than 255 bytes fails
// before anything is sent. `first_bytes` may be empty. `config` is read only before the
// first wait, so it need not outlive the call.
asio::awaitable<tw::Result<VlessStream>> open_stream(tls::TlsStream stream, const ClientConfig& config,
                                                     Command command, Destination destination, Bytes first_bytes);

}  // namespace tw_proto::vless
