#include "vpn/vpn.h"

#include "tw/json/messages.h"

namespace tarnwell::vpn {

std::string debug_text(const PrepareError& error) {
  if (error.kind == PrepareError::Kind::Denied) return "Denied";
  return "Failed(" + tw::json::msg::quoted(error.text) + ")";
}

}  // namespace tarnwell::vpn
