// Price texts: the rouble's grouping and rounding, the other signs, and the exact match
// of the currency code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarnwell/gui/screens/payment_price.h"

namespace tarnwell::gui::screens::payment {
namespace {

#define TS "\u2009"
#define RUB " \u20BD"

TEST(PaymentPrice, FormatsByTheExactCurrencyCode) {
  struct Case {
    double amount;
    const char* currency;
    const char* text;
  };
  const Case cases[] = {
      {1990, "RUB", "1" TS "990" RUB},
      {123456, "RUB", "123" TS "456" RUB},
      {1000000, "RUB", "1" TS "000" TS "000" RUB},
      {999, "RUB", "999" RUB},
      {0, "RUB", "0" RUB},
      // Halves go away from zero, not to the even neighbour.
      {199.5, "RUB", "200" RUB},
      {2.5, "RUB", "3" RUB},
      {2.49, "RUB", "2" RUB},
      {std::numeric_limits<double>::quiet_NaN(), "RUB", "0" RUB},
      {1e30, "RUB", "9" TS "223" TS "372" TS "036" TS "854" TS "775" TS "807" RUB},
      {-1e30, "RUB", "-9" TS "223" TS "372" TS "036" TS "854" TS "775" TS "808" RUB},
      {4.99, "EUR", "\u20AC4.99"},
      {5, "GBP", "\u00A35.00"},
      {9.999, "USD", "$10.00"},
      {3, "", "$3.00"},
      {199.5, "rub", "$199.50"},
      {3, "eur", "$3.00"},
      {3, "RUB ", "$3.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_price(c.amount, c.currency), c.text) << c.amount << " " << c.currency;
}

}  // namespace
}  // namespace tarnwell::gui::screens::payment
