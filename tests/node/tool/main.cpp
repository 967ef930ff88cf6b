// tw-test-node: runs the test node in the foreground until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "test_node/node.h"

namespace {

volatile std::sig_atomic_t g_quit = 0;

const char* kUsage =
    "usage: tw-test-node [options]\n"
    "\n"
    "A REALITY TLS 1.3 node for tests: VLESS with XTLS Vision and mux.cool (UDP).\n"
    "ClientHellos that fail the REALITY check go to a built-in decoy, a plain TLS 1.3\n"
    "server with a self-signed certificate that answers one HTTP request.\n"
    "\n"
    "  --listen HOST:PORT     listen address (default 127.0.0.1:8443; [::1]:PORT for IPv6)\n"
    "  --private-key KEY      REALITY X25519 private key, 64 hex digits or base64url\n"
    "                         (default: a fresh key; its public half is printed)\n"
    "  --short-id HEX         accepted short id, 0 to 16 hex digits; repeatable\n"
    "                         (default: the empty short id)\n"
    "  --uuid UUID            accepted VLESS user id; repeatable (at least one)\n"
    "  --server-name NAME     accepted SNI; repeatable (default: any)\n"
    "  --decoy-name NAME      common name of the decoy's certificate (default decoy.test)\n"
    "  --max-time-diff SECS   allowed client clock skew, 0 for none (default 120)\n"
    "  --timeout MS           limit of every handshake read, write and connect (default 10000)\n"
    "  --idle-timeout MS      a relay that moves nothing for this long ends (default 120000)\n"
    "  --record-padding N     zero bytes of padding in every protected record\n"
    "  --split-writes N       write the handshake flight in TCP pieces of N bytes\n"
    "  --generate-key         print a new key pair and exit\n"
    "  --help                 this text\n";

bool split_host_port(const std::string& text, std::string& host, std::uint16_t& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    unsigned long p = std::stoul(text.substr(colon + 1));
    if (p > 65535) return false;
    port = static_cast<std::uint16_t>(p);
  } catch (...) {
    return false;
  }
  return !host.empty();
}

int fail_usage(const std::string& why) {
  std::fprintf(stderr, "tw-test-node: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  test_node::NodeConfig cfg;
  cfg.port = 8443;
  cfg.short_ids.clear();
  bool have_key = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--generate-key") {
      auto pair = test_node::x25519_generate();
      std::printf("private key: %s\npublic key:  %s\n", test_node::to_base64url(pair.private_key).c_str(),
                  test_node::to_base64url(pair.public_key).c_str());
      return 0;
    } else if (arg == "--listen" && value(v)) {
      if (!split_host_port(v, cfg.listen_host, cfg.port)) return fail_usage("bad --listen " + v);
    } else if (arg == "--private-key" && value(v)) {
      auto key = test_node::parse_key(v);
      if (!key) return fail_usage("bad --private-key");
      std::copy(key->begin(), key->end(), cfg.private_key.begin());
      have_key = true;
    } else if (arg == "--short-id" && value(v)) {
      auto id = test_node::from_hex(v);
      if (!id || id->size() > 8) return fail_usage("bad --short-id " + v);
      cfg.short_ids.push_back(*id);
    } else if (arg == "--uuid" && value(v)) {
      auto id = test_node::parse_uuid(v);
      if (!id) return fail_usage("bad --uuid " + v);
      cfg.uuids.push_back(*id);
    } else if (arg == "--server-name" && value(v)) {
      cfg.server_names.push_back(v);
    } else if (arg == "--decoy-name" && value(v)) {
      cfg.decoy_name = v;
    } else if ((arg == "--max-time-diff" || arg == "--timeout" || arg == "--idle-timeout" || arg == "--record-padding" ||
                arg == "--split-writes") && value(v)) {
      unsigned long n = 0;
      try {
        n = std::stoul(v);
      } catch (...) {
        return fail_usage("bad " + arg + " " + v);
      }
      if (arg == "--max-time-diff") cfg.max_time_diff = std::chrono::seconds(n);
      if (arg == "--timeout") cfg.io_timeout = std::chrono::milliseconds(n);
      if (arg == "--idle-timeout") cfg.idle_timeout = std::chrono::milliseconds(n);
      if (arg == "--record-padding") cfg.knobs.record_padding = n;
      if (arg == "--split-writes") cfg.knobs.split_writes = n;
    } else {
      return fail_usage("unknown or incomplete option " + arg);
    }
  }
  if (cfg.uuids.empty()) return fail_usage("at least one --uuid is needed");
  if (cfg.short_ids.empty()) cfg.short_ids.push_back({});
  if (!have_key) cfg.private_key = test_node::x25519_generate().private_key;

  auto node = test_node::Node::start(cfg);
  if (!node) {
    std::fprintf(stderr, "tw-test-node: %s\n", node.error().report().c_str());
    return 1;
  }
  std::printf("listening on %s:%u\npublic key: %s\n", (*node)->host().c_str(), (*node)->port(),
              test_node::to_base64url((*node)->public_key()).c_str());
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { g_quit = 1; });
  std::signal(SIGTERM, [](int) { g_quit = 1; });
  while (!g_quit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*node)->stop();
  auto s = (*node)->stats();
  std::printf("accepted %llu, reality ok %llu, decoyed %llu\n", static_cast<unsigned long long>(s.accepted),
              static_cast<unsigned long long>(s.reality_ok), static_cast<unsigned long long>(s.decoyed));
  return 0;
}
