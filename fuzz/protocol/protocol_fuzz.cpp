// Command and event lines on arbitrary bytes: no crash, and what reads writes back as one
// line that reads equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tw_protocol/protocol.h"

namespace {

template <class T>
void round_trip(std::string_view line) {
  auto first = T::from_line(line);
  if (!first) return;
  std::string written = first->write_line();
  if (written.empty() || written.back() != '\n' || written.find('\n') != written.size() - 1) std::abort();
  written.pop_back();
  auto again = T::from_json(written);
  if (!again || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<tw_protocol::HelperCommand>(text);
  round_trip<tw_protocol::HelperEvent>(text);
  if (auto params = tw_protocol::StartParams::from_json(text)) {
    (void)params->validate();
    auto back = tw_protocol::StartParams::from_json(tw::json::to_json(*params));
    if (!back || !(*back == *params)) std::abort();
  }
  return 0;
}
