#pragma once
// The nodes of a connect answer (GET /v1/connect?country=) and the server list that the
// protected ping measures (GET /v1/servers). The connect answer is also the local copy
// "connect-{}.json".

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tw_api/records/record.h"

namespace tw_api {

// The REALITY parameters of one node.
struct VlessConfig : WrittenRecord<VlessConfig> {
  std::string public_key;
  std::string short_id;
  std::string sni;

  bool operator==(const VlessConfig&) const = default;
};

struct ConnectServer : WrittenRecord<ConnectServer> {
  std::string hostname;
  VlessConfig vless_config;

  bool operator==(const ConnectServer&) const = default;
};

struct ConnectResponse : WrittenRecord<ConnectResponse> {
  std::vector<ConnectServer> servers;
  std::string vless_uuid;
  std::string country;
  std::optional<std::string> fingerprint;  // none: the connect flow uses "chrome"

  bool operator==(const ConnectResponse&) const = default;
};

struct Server : ApiRecord<Server> {
  std::int64_t id = 0;
  std::string name;
  std::string hostname;
  std::optional<std::uint16_t> port;  // none: 443
  std::string country;
  bool is_premium = false;
  std::string status = "online";  // only exactly "online" is pinged

  bool operator==(const Server&) const = default;
};

struct ServerListResponse : ApiRecord<ServerListResponse> {
  std::vector<Server> servers;
  std::string vless_uuid;

  bool operator==(const ServerListResponse&) const = default;
};

inline auto json_record(tw::json::tag<VlessConfig>) {
  using tw::json::field;
  return tw::json::record<VlessConfig>(
      "VlessConfig", field("public_key", &VlessConfig::public_key).required().redacted(),
      field("short_id", &VlessConfig::short_id).required().redacted(),
      field("sni", &VlessConfig::sni).required());
}

inline auto json_record(tw::json::tag<ConnectServer>) {
  using tw::json::field;
  return tw::json::record<ConnectServer>(
      "ConnectServer", field("hostname", &ConnectServer::hostname).required(),
      field("vless_config", &ConnectServer::vless_config).required());
}

inline auto json_record(tw::json::tag<ConnectResponse>) {
  using tw::json::field;
  return tw::json::record<ConnectResponse>(
      "ConnectResponse", field("servers", &ConnectResponse::servers),
      field("vless_uuid", &ConnectResponse::vless_uuid).required().redacted(),
      field("country", &ConnectResponse::country),
      field("fingerprint", &ConnectResponse::fingerprint));
}

inline auto json_record(tw::json::tag<Server>) {
  using tw::json::field;
  return tw::json::record<Server>(
      "Server", field("id", &Server::id).required(), field("name", &Server::name),
      field("hostname", &Server::hostname).required(), field("port", &Server::port),
      field("country", &Server::country).required(), field("is_premium", &Server::is_premium),
      field("status", &Server::status).otherwise("online"));
}

inline auto json_record(tw::json::tag<ServerListResponse>) {
  using tw::json::field;
  return tw::json::record<ServerListResponse>(
      "ServerListResponse", field("servers", &ServerListResponse::servers),
      field("vless_uuid", &ServerListResponse::vless_uuid).redacted());
}

// The members a local copy (connect-{}.json) stores sealed for the user, never in the clear.
inline constexpr auto secret_fields(tw::json::tag<ConnectResponse>) { return std::tuple{&ConnectResponse::vless_uuid}; }

}  // namespace tw_api
