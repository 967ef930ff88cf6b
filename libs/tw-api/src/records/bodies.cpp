#include "tw_api/records/bodies.h"

#include <utility>

namespace tw_api {

tw::json::Value ticket_reply_body(std::string message, std::string slug) {
  tw::json::Value v = tw::json::Value::object();
  v.set("message", std::move(message));
  v.set("slug", std::move(slug));
  return v;
}

tw::json::Value redeem_body(std::string code) {
  tw::json::Value v = tw::json::Value::object();
  v.set("code", std::move(code));
  return v;
}

tw::json::Value remove_device_body(std::int64_t id) {
  tw::json::Value v = tw::json::Value::object();
  v.set("id", id);
  return v;
}

tw::json::Value empty_body() { return tw::json::Value::object(); }

}  // namespace tw_api
