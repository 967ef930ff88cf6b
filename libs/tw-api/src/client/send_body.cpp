#include "tw_api/client/send_body.h"

#include <utility>

namespace tw_api::client {

namespace {

tw::Result<Response> send_with_body(Sender& sender, Request request, std::string body) {
  request.headers.push_back({"Content-Type", std::string(kJsonContentType)});
  request.body = std::move(body);
  return sender.send(std::move(request));
}

}  // namespace

tw::Result<Response> send_login_body(Sender& sender, Request request, const LoginBody& body) {
  return send_with_body(sender, std::move(request), tw::json::to_json_indented(body));
}

tw::Result<Response> send_pair_body(Sender& sender, Request request, const PairBody& body) {
  return send_with_body(sender, std::move(request), tw::json::to_json_indented(body));
}

tw::Result<Response> send_desktop_body(Sender& sender, Request request, const DesktopBody& body) {
  return send_with_body(sender, std::move(request), tw::json::to_json_indented(body));
}

tw::Result<Response> send_checkout_body(Sender& sender, Request request, const CheckoutBody& body) {
  return send_with_body(sender, std::move(request), tw::json::to_json_indented(body));
}

tw::Result<Response> send_ticket_body(Sender& sender, Request request, const TicketBody& body) {
  return send_with_body(sender, std::move(request), tw::json::to_json_indented(body));
}

tw::Result<Response> send_json_value(Sender& sender, Request request, const tw::json::Value& body) {
  return send_with_body(sender, std::move(request), tw::json::to_json_indented(body));
}

}  // namespace tw_api::client
