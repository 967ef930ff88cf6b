/*
 * Splits a POSIX stream into two that share one connection through separate descriptors, so each
 * half closes its own.
 */
#include "helper/line_stream.h"

#include <unistd.h>

namespace tarnwell::helper {

tw::Result<std::pair<Stream, Stream>> split_stream(Stream stream) {
  asio::error_code error;
  const auto endpoint = stream.local_endpoint(error);
  if (error) return tw::fail(tw::Error(error.message(), error).context("split connection"));
  const int copy = ::dup(stream.native_handle());
  if (copy < 0) return tw::fail(tw::Error::last_os_error("split connection"));
  Stream writer(stream.get_executor());
  // The writer owns the copy only once this succeeds; until then a failure has to close the
  // descriptor by hand.
  writer.assign(endpoint.protocol(), copy, error);
  if (error) {
    ::close(copy);
    return tw::fail(tw::Error(error.message(), error).context("split connection"));
  }
  return std::pair<Stream, Stream>(std::move(stream), std::move(writer));
}

}  // namespace tarnwell::helper
