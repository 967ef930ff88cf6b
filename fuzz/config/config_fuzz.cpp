// config_from_toml on arbitrary text: no crash, and a record it reads writes back to a
// text that reads equal and is written the same way again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace store = tarnwell::store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = store::config_from_toml(text);
  if (!config) return 0;
  const std::string written = store::config_to_toml(*config);
  auto again = store::config_from_toml(written);
  if (!again) std::abort();
  // A NaN window size never compares equal; the rest of the record must.
  const bool nan_window =
      config->window && (std::isnan(config->window->first) || std::isnan(config->window->second));
  if (!nan_window && !(*again == *config)) std::abort();
  if (store::config_to_toml(*again) != written) std::abort();
  return 0;
}
