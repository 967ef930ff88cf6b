#include "tw_protocol/event.h"

namespace tw_protocol {

namespace {
tw::json::Result<HelperEvent> decode(std::string_view line) {
  if (line.size() > tw::json::MAX_LINE_BYTES) return std::unexpected(tw::json::ReadError{"line too long"});
  return HelperEvent::from_json(tw::json::trim_trailing_whitespace(line));
}
}  // namespace

std::string_view to_string(TunnelState s) {
  return tw::json::Codec<TunnelState>::desc().names[static_cast<std::size_t>(s)];
}

std::string_view HelperEvent::name() const {
  return tw::json::TaggedCodec<HelperEvent>::desc().names[index()];
}

std::string HelperEvent::write_line() const {
  std::string line = tw::json::to_json(*this);
  line += '\n';
  return line;
}

tw::json::Result<HelperEvent> HelperEvent::from_json(std::string_view text) {
  return tw::json::from_json<HelperEvent>(text);
}

tw::json::Result<HelperEvent> HelperEvent::from_line(std::string_view line) { return decode(line); }

tw::json::Result<HelperEvent> HelperEvent::from_line(const tw::json::Line& line) {
  if (line.too_long) return std::unexpected(tw::json::ReadError{"line too long"});
  return decode(line.text);
}

}  // namespace tw_protocol
