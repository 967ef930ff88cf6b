// The engine's drop counters as one line of text for the session's closing log.
#include <fmt/format.h>

#include "tw_engine/stack.h"

namespace tw_engine {

std::string drop_summary(const DropCounts& dropped) {
  const std::pair<const char*, const std::atomic<std::uint64_t>*> places[] = {
      {"tun read", &dropped.tun_read},          {"input queue", &dropped.input_queue},
      {"pbuf pool", &dropped.pbuf_pool},        {"lwip input", &dropped.lwip_input},
      {"tcp_write refused", &dropped.tcp_write_mem}, {"output queue", &dropped.output_queue},
      {"tun write", &dropped.tun_write},
  };
  std::string text;
  for (const auto& [place, counter] : places) {
    const std::uint64_t n = counter->load();
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {}", place, n);
  }
  return text;
}

}  // namespace tw_engine
