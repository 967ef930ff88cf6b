#pragma once
// The one HTTP/1.1 agent of the client, on libcurl with OpenSSL: a pool of connections
// shared by every request, HTTPS only, no redirects followed, no proxy, and trust in
// nothing but the roots it is given (the compiled-in set in the program, a test CA in
// tests); no system certificate store is read.
//
// Timeouts: connecting (TCP and TLS) has its own limit; then sending the request body,
// waiting for the response head and receiving the body each have theirs, measured from
// the start of that phase. There is no overall deadline. Failures before the head are
// the error of send(); a failure while reading the body comes back as body_error with
// the head. Texts of failures to connect hold one of CONNECT_FAILURE_PHRASES; no other
// text does. Nothing is logged and curl's verbose output is never turned on.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tw_api/client/send_body.h"

namespace tw_api::client {

struct AgentSettings {
  std::string roots_pem;   // PEM certificates trusted as roots, nothing else
  std::string user_agent;  // see user_agent_for
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds send_body_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds response_head_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds response_body_timeout{std::chrono::seconds(30)};
};

// Whether a transfer that failed before the response head cannot have sent any byte of
// the request: the name did not resolve, the connection was refused, or the time ran out
// before a connection was made and with nothing written (curl's CURLINFO_CONNECT_TIME_T
// and CURLINFO_REQUEST_SIZE both 0). Such a failure has the kind request_unsent().
bool request_never_left(int curl_code, std::int64_t connect_time_us, long request_bytes);

// "Tarnwell-Desktop/{version} (windows)".
std::string user_agent_for(std::string_view app_version);

class CurlAgent final : public Sender {
 public:
  explicit CurlAgent(AgentSettings settings);
  ~CurlAgent() override;
  CurlAgent(const CurlAgent&) = delete;
  CurlAgent& operator=(const CurlAgent&) = delete;

  tw::Result<Response> send(Request request) override;

 private:
  struct Share;
  AgentSettings settings_;
  std::unique_ptr<Share> share_;
};

// The agent of the program with the default timeouts and the compiled-in roots.
std::shared_ptr<Sender> make_agent(std::string_view app_version);

}  // namespace tw_api::client
