// Sniffing cost per received chunk: the flow calls sniff_done after every chunk.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tw_engine/sniff.h"

namespace {

std::vector<std::uint8_t> hello_with_sni(const std::string& name) {
  std::vector<std::uint8_t> body{0x03, 0x03};
  body.insert(body.end(), 32, 1);
  body.push_back(32);
  body.insert(body.end(), 32, 2);
  for (std::uint8_t b : {0x00, 0x06, 0x13, 0x01, 0x13, 0x02, 0x13, 0x03, 0x01, 0x00}) body.push_back(b);
  std::vector<std::uint8_t> ext{0x00, 0x15, 0x00, 0xC8};  // 200 bytes of padding first
  ext.insert(ext.end(), 200, 0);
  std::size_t n = name.size();
  for (std::size_t b : {std::size_t{0}, std::size_t{0}, std::size_t{0}, n + 5, std::size_t{0}, n + 3,
                        std::size_t{0}, std::size_t{0}, n})
    ext.push_back(static_cast<std::uint8_t>(b));
  ext.insert(ext.end(), name.begin(), name.end());
  body.push_back(static_cast<std::uint8_t>(ext.size() >> 8));
  body.push_back(static_cast<std::uint8_t>(ext.size()));
  body.insert(body.end(), ext.begin(), ext.end());
  std::vector<std::uint8_t> rec{0x16, 0x03, 0x01, static_cast<std::uint8_t>((body.size() + 4) >> 8),
                                static_cast<std::uint8_t>(body.size() + 4), 0x01, 0,
                                static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  rec.insert(rec.end(), body.begin(), body.end());
  return rec;
}

void BM_SniffDoneClientHello(benchmark::State& state) {
  std::vector<std::uint8_t> hello = hello_with_sni("www.example.com");
  for (auto _ : state) benchmark::DoNotOptimize(tw_engine::sniff::sniff_done(hello));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SniffDoneClientHello);

void BM_SniffHostHttp(benchmark::State& state) {
  std::string req = "GET /index.html HTTP/1.1\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\n"
                    "Accept-Language: en\r\nHost: www.example.com\r\n\r\n";
  std::vector<std::uint8_t> b(req.begin(), req.end());
  for (auto _ : state) benchmark::DoNotOptimize(tw_engine::sniff::sniff_host(b));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SniffHostHttp);

}  // namespace
