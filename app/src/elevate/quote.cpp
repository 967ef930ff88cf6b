#include "elevate/elevate.h"

namespace tarnwell::helper::service::win {

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(' ');
    out += quote_arg(args[i]);
  }
  return out;
}

}  // namespace tarnwell::helper::service::win
