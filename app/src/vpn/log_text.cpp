/*
 * Leaves all the escaping to the JSON message code.
 */
#include "vpn/log_text.h"

#include "tw/json/messages.h"

namespace tarnwell::vpn {

std::string escape_log_text(std::string_view text) { return tw::json::msg::escaped(text); }

}  // namespace tarnwell::vpn
