// The IPC stream: LineFramer cuts the same lines out of the same bytes however the reads
// split them (a small line limit makes long lines reachable), and each line it yields
// goes through the helper's command and event readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tw/json/line_reader.h"
#include "tw_protocol/command.h"
#include "tw_protocol/event.h"

namespace {

constexpr std::size_t kMaxLine = 64;

// What the framer gives: each line, or "!" plus the error text.
std::vector<std::string> frame(const std::uint8_t* data, std::size_t size, std::size_t read_size) {
  tw::json::LineFramer framer(kMaxLine);
  std::vector<std::string> out;
  auto record = [&](const tw::Result<tw::json::Line>& line) {
    if (!line) {
      out.push_back("!" + line.error().report());
      return;
    }
    if (line->too_long) {
      if (!line->text.empty()) std::abort();
      out.push_back("!too long");
      return;
    }
    if (line->text.size() > kMaxLine || line->text.find('\n') != std::string::npos) std::abort();
    out.push_back(line->text);
    (void)tw_protocol::HelperCommand::from_line(*line);
    (void)tw_protocol::HelperEvent::from_line(*line);
  };
  std::size_t at = 0;
  while (at < size) {
    auto space = framer.space();
    if (space.empty()) std::abort();
    const std::size_t n = std::min({space.size(), read_size, size - at});
    std::memcpy(space.data(), data + at, n);
    framer.commit(n);
    at += n;
    while (auto line = framer.take()) record(*line);
  }
  if (auto last = framer.finish()) record(*last);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t read_size = data[0] % 16 + 1;
  ++data;
  --size;
  const auto whole = frame(data, size, tw::json::kLineBufferBytes);
  if (frame(data, size, read_size) != whole) std::abort();
  if (frame(data, size, 1) != whole) std::abort();
  return 0;
}
