#pragma once
// The two letters of the account avatar.
#include <string>
#include <string_view>

namespace tarnwell::gui::screens::account {

std::string initials(std::string_view email);

}  // namespace tarnwell::gui::screens::account
