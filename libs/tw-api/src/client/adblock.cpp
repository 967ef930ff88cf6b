// The conditional download of the ad-block list: its own header set, a larger body cap,
// bytes handed on undecoded (the caller unpacks the gzip stream), and no request log.
#include <fmt/format.h>

#include "failover.h"

namespace tw_api::client {

namespace {

// The tag of an ETag value: visible ASCII and tabs only, every surrounding quote removed.
std::optional<std::string> tag_of(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
  }
  std::string_view tag = *value;
  while (tag.starts_with('"')) tag.remove_prefix(1);
  while (tag.ends_with('"')) tag.remove_suffix(1);
  return std::string(tag);
}

ApiResult<AdblockFetch> read_adblock(const tw::Result<Response>& outcome) {
  if (!outcome) return std::unexpected(ApiError::from_transport(outcome.error()));
  const Response& r = *outcome;
  if (r.status == 304) return AdblockFetch{AdblockFetch::NotModified{}};
  if (r.status != 200) return std::unexpected(ApiError::http(r.status, fmt::format("adblock list HTTP {}", r.status)));
  if (r.body_error) return std::unexpected(ApiError::network(*r.body_error));
  return AdblockFetch{AdblockFetch::Updated{r.body, tag_of(r.header("etag"))}};
}

tw::Result<Response> send_plain(Sender& sender, Request request) { return sender.send(std::move(request)); }

}  // namespace

ApiResult<AdblockFetch> ApiClient::fetch_adblock_list(std::optional<std::string> etag) {
  return run_with_failover<AdblockFetch>(
      Method::Get, "/v1/routing/adblock", [&](Request& r) { apply_adblock_headers(r, etag); }, &send_plain,
      kAdblockBodyLimit, &read_adblock);
}

}  // namespace tw_api::client
