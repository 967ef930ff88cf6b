// tarnwell-lab: the two long-running parts of the lab, each started by scripts/lab inside
// the namespace it serves and run in the foreground until SIGTERM or SIGINT.
//
//   tarnwell-lab inet    --dir DIR   the nodes, the web server and the DNS server; writes
//                                    DIR/nodes.txt; SIGUSR1 stops the nodes (a failing step)
//   tarnwell-lab service --dir DIR --fixtures DIR [--ca DIR] --port P --port P
//                                    both hosts of the fake service on 127.0.0.1 with the
//                                    lab account; the CA of --ca (else a new one, written
//                                    to DIR/ca.pem)
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "fake_service/fake_service.h"
#include "internet.h"
#include "lab_data.h"
#include "test_node/node.h"

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_stop_nodes = 0;

int fail(const std::string& text) {
  std::fprintf(stderr, "tarnwell-lab: %s\n", text.c_str());
  return 1;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written whole under a temporary name and moved, so a reader never sees half of it.
bool write_file(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

void wait_for_quit() {
  std::signal(SIGINT, [](int) { g_quit = 1; });
  std::signal(SIGTERM, [](int) { g_quit = 1; });
  while (!g_quit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string hex(const test_node::Bytes& b) {
  std::string out;
  for (auto c : b) out += fmt::format("{:02x}", c);
  return out;
}

int run_inet(const fs::path& dir) {
  // `ip netns exec` gave this process a mount namespace of its own: the nodes' resolver
  // asks the lab's DNS server without the machine's resolv.conf changing.
  const fs::path resolv = dir / "resolv.conf";
  if (!write_file(resolv, fmt::format("nameserver {}\n", tw_lab::kDnsAddress))) return fail("write " + resolv.string());
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return fail(fmt::format("bind {} over /etc/resolv.conf: {}", resolv.string(), std::strerror(errno)));
  }
  auto dns = tw_lab::DnsServer::start(tw_lab::kDnsAddress,
                                      {{"www.lab.test", tw_lab::kWebAddress}, {"ping.tarnwell.net", tw_lab::kProbeAddress}});
  if (!dns) return fail(dns.error().report());
  auto web = tw_lab::HttpServer::start("0.0.0.0", 80);
  if (!web) return fail(web.error().report());

  const test_node::Bytes short_id{0x6c, 0x61};
  auto node = [&](const char* host, const char* uuid) -> tw::Result<std::unique_ptr<test_node::Node>> {
    test_node::NodeConfig c;
    c.listen_host = host;
    c.port = 443;
    c.private_key = test_node::x25519_generate().private_key;
    c.short_ids = {short_id};
    c.uuids = {*test_node::parse_uuid(uuid)};
    return test_node::Node::start(c);
  };
  // The first node of a country knows another user: its probe fails and the client moves on.
  auto refusing = node(tw_lab::kRefusingNode, "00000000-0000-4000-8000-000000000000");
  if (!refusing) return fail(refusing.error().report());
  auto good = node(tw_lab::kGoodNode, tw_lab::kUuid);
  if (!good) return fail(good.error().report());
  const std::string nodes = fmt::format("{} {} {}\n{} {} {}\n", tw_lab::kRefusingNode,
                                        test_node::to_base64url((*refusing)->public_key()), hex(short_id),
                                        tw_lab::kGoodNode, test_node::to_base64url((*good)->public_key()), hex(short_id));
  if (!write_file(dir / "nodes.txt", nodes)) return fail("write nodes.txt");
  std::printf("inet: nodes on %s and %s, web on %s, DNS on %s\n", tw_lab::kRefusingNode, tw_lab::kGoodNode,
              tw_lab::kWebAddress, tw_lab::kDnsAddress);
  std::fflush(stdout);
  std::signal(SIGUSR1, [](int) { g_stop_nodes = 1; });
  std::signal(SIGINT, [](int) { g_quit = 1; });
  std::signal(SIGTERM, [](int) { g_quit = 1; });
  bool stopped = false;
  while (!g_quit) {
    if (g_stop_nodes && !stopped) {
      (*good)->stop();
      (*refusing)->stop();
      stopped = true;
      std::printf("inet: nodes stopped\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::umount(resolv.c_str());
  return 0;
}

int run_service(const fs::path& dir, const fs::path& fixtures, const std::optional<fs::path>& ca_dir,
                const std::vector<std::uint16_t>& ports) {
  // The nodes' keys, as the internet part wrote them.
  std::vector<tw_lab::LabServer> servers;
  std::istringstream lines(read_text(dir / "nodes.txt"));
  std::string host, key, sid;
  while (lines >> host >> key >> sid) servers.push_back({host, key, sid});
  if (servers.size() != 2) return fail("read the nodes from " + (dir / "nodes.txt").string());
  const auto& refusing = servers[0];
  const auto& good = servers[1];

  auto ca = ca_dir ? fake_service::TestCa::from_pem(read_text(*ca_dir / "ca.crt"), read_text(*ca_dir / "ca.key"))
                   : fake_service::TestCa::create("Tarnwell Lab CA");
  if (!ca) return fail(ca.error().report());
  if (!write_file(dir / "ca.pem", ca->pem())) return fail("write ca.pem");
  auto identity = ca->issue("lab service", {"127.0.0.1"}, {"localhost"});
  if (!identity) return fail(identity.error().report());

  // Germany tries the refusing node first, so a connect there shows the failover.
  auto account = tw_lab::LabAccount::create(fixtures.string(), {{"DE", {refusing, good}},
                                                                {"NL", {good}},
                                                                {"SE", {good}},
                                                                {"US", {refusing, good}}});
  if (!account) return fail(account.error().report());
  std::vector<std::unique_ptr<fake_service::FakeService>> hosts;
  std::string urls;
  for (auto port : ports) {
    auto host_service = fake_service::FakeService::start(*identity, port);
    if (!host_service) return fail(host_service.error().report());
    (*account)->serve(**host_service);
    urls += (*host_service)->base_url() + "\n";
    hosts.push_back(std::move(*host_service));
  }
  if (!write_file(dir / "api.txt", urls)) return fail("write api.txt");
  std::printf("service: %s", urls.c_str());
  std::fflush(stdout);
  wait_for_quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: tarnwell-lab inet|service --dir DIR ...");
  if (::geteuid() != 0) return fail("the lab needs root (it serves inside network namespaces)");
  const std::string role = argv[1];
  std::optional<fs::path> dir, fixtures, ca;
  std::vector<std::uint16_t> ports;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--dir") dir = value;
    else if (option == "--fixtures") fixtures = value;
    else if (option == "--ca") ca = value;
    else if (option == "--port") ports.push_back(static_cast<std::uint16_t>(std::stoul(value)));
    else return fail("unknown option " + option);
  }
  if (!dir) return fail("--dir is needed");
  if (role == "inet") return run_inet(*dir);
  if (role == "service") {
    if (!fixtures || ports.empty()) return fail("service needs --fixtures and --port");
    return run_service(*dir, *fixtures, ca, ports);
  }
  return fail("unknown role " + role);
}
