#pragma once
// The lab's internet, run inside its namespace: an HTTP server on every address of the
// namespace (the web page of 203.0.113.80 and the node probe's answer) and a DNS server on
// 192.0.2.53 that knows the lab's names. Each serves on its own thread until stopped.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tw/result.h"

namespace tw_lab {

inline constexpr const char* kWebAddress = "203.0.113.80";
inline constexpr const char* kProbeAddress = "203.0.113.10";
inline constexpr const char* kDnsAddress = "192.0.2.53";
inline constexpr const char* kRefusingNode = "198.51.100.10";
inline constexpr const char* kGoodNode = "198.51.100.11";

// The body of the lab's web page; the walk checks it after fetching through the tunnel.
std::string web_page_body();

// The client namespace's own link: a request from there did not come through a node.
inline constexpr const char* kClientLink = "10.77.0.0/24";

// The reply to one HTTP request text (only its first line is read); `from_client_link`
// requests are refused, so a page that arrives proves the tunnel carried it.
std::string http_reply(std::string_view request, bool from_client_link = false);

// The DNS answer to one query packet: A records of `names`, NXDOMAIN for others; empty
// when the packet is not a query that can be answered at all.
std::vector<std::uint8_t> dns_reply(const std::vector<std::uint8_t>& query, const std::map<std::string, std::string>& names);

class HttpServer {
 public:
  static tw::Result<std::unique_ptr<HttpServer>> start(const std::string& address, std::uint16_t port);
  ~HttpServer();

 private:
  HttpServer() = default;
  void loop();
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DnsServer {
 public:
  static tw::Result<std::unique_ptr<DnsServer>> start(const std::string& address, std::map<std::string, std::string> names);
  ~DnsServer();

 private:
  DnsServer() = default;
  void loop();
  int socket_ = -1;
  std::map<std::string, std::string> names_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tw_lab
