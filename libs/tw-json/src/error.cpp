#include "tw/json/error.h"

#include <fmt/format.h>

namespace tw::json {

namespace {
class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw.json"; }
  std::string message(int) const override { return "invalid JSON"; }
};
}  // namespace

const std::error_category& error_category() {
  static const Category category;
  return category;
}

std::string ReadError::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

ReadError::operator tw::Error() const { return tw::Error(text(), make_error_code(errc::invalid_json)); }

}  // namespace tw::json
