#include "tarnwell/gui/screens/payment_price.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tarnwell::gui::screens::payment {

namespace {

// Rounded half away from zero; not-a-number is 0 and the ends of the range saturate.
std::int64_t whole(double amount) {
  if (std::isnan(amount)) return 0;
  const double r = std::round(amount);
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A thin space before every character that starts a group of three from the end.
std::string grouped(std::int64_t n) {
  const std::string digits = fmt::format("{}", n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u2009";
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string format_price(double amount, std::string_view currency) {
  if (currency == "RUB") return grouped(whole(amount)) + " \u20BD";
  if (currency == "EUR") return fmt::format("\u20AC{:.2f}", amount);
  if (currency == "GBP") return fmt::format("\u00A3{:.2f}", amount);
  return fmt::format("${:.2f}", amount);
}

}  // namespace tarnwell::gui::screens::payment
