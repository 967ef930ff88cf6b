#pragma once
// The account's devices (GET /v1/user/devices). Read only; nothing writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw_api/records/record.h"

namespace tw_api {

struct DeviceInfo : ApiRecord<DeviceInfo> {
  std::int64_t id = 0;  // sent back by the device-removal request
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::string source;
  std::int64_t seen_ago = 0;  // seconds
  bool active = false;
  bool current = false;

  bool operator==(const DeviceInfo&) const = default;
};

struct DevicesResponse : ApiRecord<DevicesResponse> {
  std::int64_t limit = 0;
  bool enforced = false;
  std::vector<DeviceInfo> devices;

  bool operator==(const DevicesResponse&) const = default;
};

inline auto json_record(tw::json::tag<DeviceInfo>) {
  using tw::json::field;
  return tw::json::record<DeviceInfo>(
      "DeviceInfo", field("id", &DeviceInfo::id), field("name", &DeviceInfo::name),
      field("platform", &DeviceInfo::platform), field("source", &DeviceInfo::source),
      field("seen_ago", &DeviceInfo::seen_ago), field("active", &DeviceInfo::active),
      field("current", &DeviceInfo::current));
}

inline auto json_record(tw::json::tag<DevicesResponse>) {
  using tw::json::field;
  return tw::json::record<DevicesResponse>(
      "DevicesResponse", field("limit", &DevicesResponse::limit),
      field("enforced", &DevicesResponse::enforced), field("devices", &DevicesResponse::devices));
}

}  // namespace tw_api
