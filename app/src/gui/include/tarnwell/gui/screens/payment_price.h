#pragma once
// Price texts of the payment screen.
#include <string>
#include <string_view>

namespace tarnwell::gui::screens::payment {

// "RUB": a whole number grouped by thin spaces and " ₽"; "EUR" and "GBP": the sign and two
// decimals; any other code: "$" and two decimals. The code is compared exactly.
std::string format_price(double amount, std::string_view currency);

}  // namespace tarnwell::gui::screens::payment
