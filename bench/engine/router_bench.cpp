// Decisions per second of a router holding a realistic rule set: thousands of ad-block
// domains, hundreds of address ranges, a home country, and the usual direct lists.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tw_engine/router.h"

namespace {

using tw_engine::Router;
using tw_engine::RouterRules;

constexpr int kAdblock = 5000;
constexpr int kCidrs = 400;

std::string word(std::mt19937& rng, int min_len, int max_len) {
  std::uniform_int_distribution<int> len(min_len, max_len), ch('a', 'z');
  std::string w(static_cast<std::size_t>(len(rng)), 'a');
  for (char& c : w) c = static_cast<char>(ch(rng));
  return w;
}

const char* kTlds[] = {"com", "net", "org", "ru", "io", "cn"};

RouterRules realistic_rules(std::vector<std::string>& blocked_names) {
  std::mt19937 rng(7);
  RouterRules r;
  for (int i = 0; i < kAdblock; ++i) {
    std::string d = word(rng, 3, 10) + "." + kTlds[i % 6];
    if (i % 3 == 0) d = word(rng, 2, 8) + "." + d;
    blocked_names.push_back(d);
    r.adblock.push_back(d);
  }
  for (int i = 0; i < kCidrs; ++i) {
    if (i % 10 == 0) {
      r.cidrs.push_back("2001:db8:" + std::to_string(i) + "::/48");
    } else {
      r.cidrs.push_back(std::to_string(11 + i % 180) + "." + std::to_string(i % 256) + ".0.0/16");
    }
  }
  r.cidrs.push_back("10.0.0.0/8");
  r.cidrs.push_back("192.168.0.0/16");
  r.geoip = {"RU"};
  r.suffixes = {"ru", "su", "xn--p1ai", "yandex.net", "vk.com", "gosuslugi.ru"};
  r.exact = {"bank.example", "mail.example.com"};
  r.always_direct = {"node.tarnwell.example", "203.0.113.10"};
  return r;
}

struct Query {
  asio::ip::address ip;
  std::optional<std::string> domain;
};

std::vector<Query> query_mix(const std::vector<std::string>& blocked) {
  std::mt19937 rng(11);
  std::vector<Query> q;
  std::uniform_int_distribution<std::uint32_t> any;
  for (int i = 0; i < 4096; ++i) {
    asio::ip::address ip = asio::ip::address_v4(any(rng));
    switch (i % 8) {
      case 0: q.push_back({ip, "ads." + blocked[static_cast<std::size_t>(i) % blocked.size()]}); break;
      case 1: q.push_back({ip, blocked[static_cast<std::size_t>(i * 7) % blocked.size()]}); break;
      case 2: q.push_back({ip, "www." + word(rng, 4, 12) + ".com"}); break;
      case 3: q.push_back({ip, "api." + word(rng, 3, 8) + ".yandex.net"}); break;
      case 4: q.push_back({asio::ip::make_address("77.88.8." + std::to_string(i % 256)), std::nullopt}); break;
      case 5: q.push_back({asio::ip::make_address("10.1.2." + std::to_string(i % 256)), std::nullopt}); break;
      case 6: q.push_back({asio::ip::make_address("2001:db8:" + std::to_string(i % 500) + "::1"), std::nullopt}); break;
      default: q.push_back({ip, std::nullopt}); break;
    }
  }
  return q;
}

void BM_RouterDecideMix(benchmark::State& state) {
  std::vector<std::string> blocked;
  Router router(realistic_rules(blocked));
  std::vector<Query> queries = query_mix(blocked);
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ & 4095];
    std::optional<std::string_view> d;
    if (q.domain) d = *q.domain;
    benchmark::DoNotOptimize(router.decide(q.ip, d));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("decisions");
}
BENCHMARK(BM_RouterDecideMix);

void BM_RouterDecideIp(benchmark::State& state) {
  std::vector<std::string> blocked;
  Router router(realistic_rules(blocked));
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::uint32_t> any;
  std::vector<asio::ip::address> ips;
  for (int i = 0; i < 4096; ++i) ips.push_back(asio::ip::address_v4(any(rng)));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(router.decide_ip(ips[i++ & 4095]));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RouterDecideIp);

void BM_RouterBuild(benchmark::State& state) {
  std::vector<std::string> blocked;
  RouterRules rules = realistic_rules(blocked);
  for (auto _ : state) benchmark::DoNotOptimize(Router(rules));
}
BENCHMARK(BM_RouterBuild)->Unit(benchmark::kMillisecond);

}  // namespace
