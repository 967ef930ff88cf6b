#include "tw_protocol/command.h"

namespace tw_protocol {

namespace {
tw::json::Result<HelperCommand> decode(std::string_view line) {
  if (line.size() > tw::json::MAX_LINE_BYTES) return std::unexpected(tw::json::ReadError{"oversized message"});
  return HelperCommand::from_json(tw::json::trim_trailing_whitespace(line));
}
}  // namespace

std::string_view HelperCommand::name() const {
  return tw::json::TaggedCodec<HelperCommand>::desc().names[index()];
}

std::string HelperCommand::write_line() const {
  std::string line = tw::json::to_json(*this);
  line += '\n';
  return line;
}

tw::json::Result<HelperCommand> HelperCommand::from_json(std::string_view text) {
  return tw::json::from_json<HelperCommand>(text);
}

tw::json::Result<HelperCommand> HelperCommand::from_line(std::string_view line) { return decode(line); }

tw::json::Result<HelperCommand> HelperCommand::from_line(const tw::json::Line& line) {
  if (line.too_long) return std::unexpected(tw::json::ReadError{"oversized message"});
  return decode(line.text);
}

}  // namespace tw_protocol
