#include "tw_protocol/start_params.h"

#include <fmt/format.h>

namespace tw_protocol {

namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw_protocol"; }
  std::string message(int) const override { return "invalid start parameters"; }
};

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Host names, IPv4 addresses and IPv6 addresses without brackets; nothing trimmed.
bool valid_host(std::string_view s) {
  return !s.empty() && s.size() <= 253 &&
         all_of(s, [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == ':'; });
}

tw::Status refuse(const char* text) { return tw::fail(text, make_error_code(errc::invalid_start_params)); }

}  // namespace

const std::error_category& error_category() {
  static const Category category;
  return category;
}

tw::json::Result<StartParams> StartParams::from_json(std::string_view text) {
  return tw::json::from_json<StartParams>(text);
}

tw::json::Result<RoutingSpec> RoutingSpec::from_json(std::string_view text) {
  return tw::json::from_json<RoutingSpec>(text);
}

tw::Status StartParams::validate() const {
  if (!valid_host(server)) return refuse("bad server");
  if (port == 0) return refuse("bad port");
  if (uuid.size() != 36 || !all_of(uuid, [](char c) { return is_hex(c) || c == '-'; })) {
    return refuse("bad uuid");
  }
  if (!valid_host(sni)) return refuse("bad sni");
  if (public_key.empty() || public_key.size() > 64 ||
      !all_of(public_key, [](char c) {
        return is_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_';
      })) {
    return refuse("bad public key");
  }
  if (short_id.size() > 16 || !all_of(short_id, is_hex)) return refuse("bad short id");
  if (mtu < 576 || mtu > 9000) return refuse("bad mtu");
  if (probe) {
    if (!valid_host(probe->host) || probe->port == 0) return refuse("bad probe target");
    const std::string& p = probe->path;
    if (p.empty() || p.size() > 256 || p[0] != '/' ||
        !all_of(p, [](char c) { return c >= 0x21 && c <= 0x7E; })) {
      return refuse("bad probe path");
    }
  }
  return {};
}

}  // namespace tw_protocol
