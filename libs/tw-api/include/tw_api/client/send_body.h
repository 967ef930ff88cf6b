#pragma once
// Writing a POST body and handing the request to the HTTP layer. The client prepares the
// request (method, URL of one origin, its headers); each sender writes the body as
// indented JSON, adds the content type and sends it through the injected Sender, taking
// the request over whatever the outcome. What comes back is the client's to read.
//
// Nothing here logs: the bodies hold the password, the pairing code and the verifier.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/json/json.h"
#include "tw/result.h"
#include "tw_api/records/bodies.h"

namespace tw_api::client {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The most a response body may hold; the ad-block list has a larger cap of its own.
inline constexpr std::size_t kBodyLimit = 10'485'760;

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "POST";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::size_t body_limit = kBodyLimit;

  bool operator==(const Request&) const = default;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string body;
  // Set when the head arrived but the body could not be read whole (over the limit, a
  // timeout, a broken stream); `body` then holds what came before the fault.
  std::optional<std::string> body_error;

  // The first header of that name, compared ignoring ASCII case.
  const std::string* header(std::string_view name) const;

  bool operator==(const Response&) const = default;
};

// The HTTP layer: sends one request; a failure before the response head is the error.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual tw::Result<Response> send(Request request) = 0;
};

tw::Result<Response> send_login_body(Sender& sender, Request request, const LoginBody& body);
tw::Result<Response> send_pair_body(Sender& sender, Request request, const PairBody& body);
tw::Result<Response> send_desktop_body(Sender& sender, Request request, const DesktopBody& body);
tw::Result<Response> send_checkout_body(Sender& sender, Request request, const CheckoutBody& body);
tw::Result<Response> send_ticket_body(Sender& sender, Request request, const TicketBody& body);
tw::Result<Response> send_json_value(Sender& sender, Request request, const tw::json::Value& body);

}  // namespace tw_api::client
