// Reading and writing the IPC lines and a large free value; numbers only, no targets.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "tw/json/json.h"
#include "tw/json/line_reader.h"
#include "tw_protocol/protocol.h"

namespace {

tw_protocol::StartParams params() {
  tw_protocol::StartParams p;
  p.server = "node.example";
  p.uuid = "0f8e4b8c-6a44-4e5a-9d1f-2b3c4d5e6f70";
  p.sni = "www.example.com";
  p.public_key = "Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOpQ";
  p.short_id = "6ba85179";
  for (int i = 0; i < 500; ++i) p.routing.direct_cidrs.push_back("10." + std::to_string(i % 256) + ".0.0/16");
  return p;
}

void ReadStartCommand(benchmark::State& state) {
  std::string line = tw_protocol::HelperCommand(params()).write_line();
  line.pop_back();
  for (auto _ : state) benchmark::DoNotOptimize(tw_protocol::HelperCommand::from_json(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(ReadStartCommand);

void WriteStartCommand(benchmark::State& state) {
  tw_protocol::HelperCommand cmd(params());
  for (auto _ : state) benchmark::DoNotOptimize(cmd.write_line());
}
BENCHMARK(WriteStartCommand);

void ReadStatsEvent(benchmark::State& state) {
  const std::string line = R"({"evt":"stats","rx_bytes":123456789,"tx_bytes":987654321,"rx_bps":1000,"tx_bps":2000})";
  for (auto _ : state) benchmark::DoNotOptimize(tw_protocol::HelperEvent::from_line(line));
}
BENCHMARK(ReadStatsEvent);

void SkipDeepMember(benchmark::State& state) {
  std::string text = R"({"x":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  for (auto _ : state) benchmark::DoNotOptimize(tw_protocol::RoutingSpec::from_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SkipDeepMember);

void FrameLines(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += R"({"evt":"stats","rx_bytes":1,"tx_bytes":2,"rx_bps":3,"tx_bps":4})" "\n";
  for (auto _ : state) {
    std::size_t at = 0;
    tw::json::LineReader reader([&](std::span<char> buf) -> tw::Result<std::size_t> {
      std::size_t n = std::min(buf.size(), stream.size() - at);
      std::memcpy(buf.data(), stream.data() + at, n);
      at += n;
      return n;
    });
    while (true) {
      auto line = reader.next();
      if (!line || !*line) break;
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(FrameLines);

}  // namespace
