// `tarnwell --selftest-connect` of the test build against the test node, in namespaces of
// the test's own: once through `--service`, once through an elevated helper (spawned
// directly here) with the token, the accept, the hello and the link in real processes.
//
//   client ns: veth "phys0" 10.98.0.2/24, default via 10.98.0.1; the GUI process, the
//              service or helper, and twtun0 made by the session
//   target ns: veth 10.98.0.1/24, the node on 10.98.0.1:8443, 203.0.113.10/32 on lo with
//              an HTTP answer on port 80 (the probe)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../process.h"
#include "platform_testing/netns.h"
#include "test_node/node.h"
#include "tw/base64.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using selftest_testing::Process;

namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Answers HTTP requests on 203.0.113.10:80 inside `ns` with a 404 until the object goes.
class ProbeServer {
 public:
  explicit ProbeServer(const platform_testing::ScopedNetns& ns) {
    thread_ = std::thread([this, &ns] {
      if (!ns.enter()) return;
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(80);
      ::inet_pton(AF_INET, "203.0.113.10", &a.sin_addr);
      if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0) {
        ::close(listener);
        return;
      }
      ready_ = true;
      while (!stop_) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) continue;
        char buffer[4096];
        pollfd q{peer, POLLIN, 0};
        if (::poll(&q, 1, 5'000) > 0 && ::read(peer, buffer, sizeof buffer) > 0) {
          const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
          (void)!::write(peer, reply, sizeof reply - 1);
        }
        ::close(peer);
      }
      ::close(listener);
    });
    for (int i = 0; i < 200 && !ready_; ++i) std::this_thread::sleep_for(10ms);
  }
  ~ProbeServer() {
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }

 private:
  std::atomic<bool> ready_{false}, stop_{false};
  std::thread thread_;
};

// The test node in the target namespace on 10.98.0.1:8443 while the object lives.
class NodeInNamespace {
 public:
  explicit NodeInNamespace(const platform_testing::ScopedNetns& ns) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([&] {
      if (ns.enter()) {
        test_node::NodeConfig config;
        config.listen_host = "10.98.0.1";
        config.port = 8443;
        config.private_key = test_node::x25519_generate().private_key;
        config.short_ids = {{0x6b, 0x1d}};
        config.uuids = {*test_node::parse_uuid(kUuid)};
        auto node = test_node::Node::start(config);
        if (node) node_ = std::move(*node);
      }
      started.set_value();
      std::unique_lock lock(mutex_);
      stop_.wait(lock, [this] { return stopping_; });
      node_.reset();
    });
    ready.wait();
  }
  ~NodeInNamespace() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  test_node::Node* node() const { return node_.get(); }

 private:
  std::unique_ptr<test_node::Node> node_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SelftestNetns : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
    client_ = std::make_unique<platform_testing::ScopedNetns>("tw-stc");
    target_ = std::make_unique<platform_testing::ScopedNetns>("tw-stt");
    ASSERT_TRUE(client_->ok() && target_->ok());
    for (auto argv : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "phys0", "type", "veth", "peer", "name", "tgt0", "netns", target_->name()},
             {"ip", "addr", "add", "10.98.0.2/24", "dev", "phys0"},
             {"ip", "link", "set", "phys0", "up"},
             {"ip", "route", "add", "default", "via", "10.98.0.1", "dev", "phys0"}}) {
      ASSERT_EQ(client_->run(argv), 0) << argv[2];
    }
    for (auto argv : std::vector<std::vector<std::string>>{{"ip", "addr", "add", "10.98.0.1/24", "dev", "tgt0"},
                                                           {"ip", "link", "set", "tgt0", "up"},
                                                           {"ip", "addr", "add", "203.0.113.10/32", "dev", "lo"}}) {
      ASSERT_EQ(target_->run(argv), 0) << argv[2];
    }
    std::string pattern = (fs::temp_directory_path() / "tw-selftest-netns-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    node_ = std::make_unique<NodeInNamespace>(*target_);
    ASSERT_NE(node_->node(), nullptr);
    probe_ = std::make_unique<ProbeServer>(*target_);
    ASSERT_TRUE(probe_->ready());

    const auto key = node_->node()->public_key();
    const std::string public_key = tw::base64::encode_url(std::span<const unsigned char>(key.data(), key.size()));
    std::ofstream(dir_ / "params.json")
        << R"({"server":"10.98.0.1","port":8443,"uuid":")" << kUuid << R"(","sni":"www.example.com","public_key":")"
        << public_key << R"(","short_id":"6b1d","probe":{"host":"203.0.113.10","port":80,"path":"/api/v1/ping/"}})";
  }
  void TearDown() override {
    probe_.reset();
    node_.reset();
    target_.reset();
    client_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::vector<std::string> in_client(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", client_->name()});
    return argv;
  }
  std::string gui_log() const {
    std::string all;
    if (fs::exists(dir_ / "data")) {
      for (const auto& e : fs::recursive_directory_iterator(dir_ / "data")) {
        if (e.is_regular_file() && e.path().extension() == ".log") all += read_all(e.path());
      }
    }
    return all;
  }

  // The whole conversation of a run that must succeed.
  void converse(Process& gui) {
    ASSERT_TRUE(gui.started());
    ASSERT_EQ(gui.read_answer(60s).value_or("(none)"), "PREPARED\n") << gui.err() << gui_log();
    ASSERT_EQ(gui.read_answer(30s).value_or("(none)"), "CONNECTED\n") << gui.err();
    // Statistics come every second.
    auto stats = gui.read_line(5s);
    ASSERT_TRUE(stats && stats->starts_with("STATS ")) << stats.value_or("(none)");
    gui.write(R"(routing {"direct_suffixes":["example.org"],"direct_cidrs":["192.0.2.0/24"]})" "\n");
    EXPECT_EQ(gui.read_answer(10s).value_or("(none)"), "ROUTED\n");
    gui.write("ping 10.98.0.1:8443\n");
    auto ping = gui.read_answer(15s).value_or("(none)");
    EXPECT_TRUE(ping.starts_with(R"(PING Some([PingEntry { host: "10.98.0.1:8443", ms: Some()")) << ping;
    gui.write("stop\n");
    EXPECT_EQ(gui.read_answer(10s).value_or("(none)"), "STOPPED\n");
    EXPECT_EQ(gui.wait(20s), 0) << gui.err();
  }

  std::unique_ptr<platform_testing::ScopedNetns> client_, target_;
  std::unique_ptr<NodeInNamespace> node_;
  std::unique_ptr<ProbeServer> probe_;
  fs::path dir_;
};

TEST_F(SelftestNetns, ConnectsThroughTheService) {
  Process service(in_client({TARNWELL_BINARY, "--service"}), {});
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(service.wait_for_err("service listening on", 20s)) << service.err();

  Process gui(in_client({TARNWELL_BINARY, "--selftest-connect", (dir_ / "params.json").string()}),
              {"XDG_DATA_HOME=" + (dir_ / "data").string()});
  converse(gui);
  const std::string log = gui_log();
  EXPECT_NE(log.find("tunnel service connected"), std::string::npos) << log;
  EXPECT_EQ(log.find("installing / upgrading"), std::string::npos) << log;

  service.signal(SIGINT);
  EXPECT_EQ(service.wait(30s), 0) << service.err();
}

TEST_F(SelftestNetns, ConnectsThroughAnElevatedHelperWithoutTheService) {
  Process gui(in_client({TARNWELL_BINARY, "--selftest-connect", (dir_ / "params.json").string()}),
              {"XDG_DATA_HOME=" + (dir_ / "data").string(), "TARNWELL_NO_SERVICE=1"});
  converse(gui);
  const std::string log = gui_log();
  // No service answered: the helper was the road.
  EXPECT_EQ(log.find("tunnel service connected"), std::string::npos) << log;
  EXPECT_NE(log.find("tunnel helper connected"), std::string::npos) << log;
  // The token file is gone, and nothing else is left in the helper folder.
  const fs::path helper_dir = dir_ / "data" / "Tarnwell" / "tarnwell";
  ASSERT_TRUE(fs::is_directory(helper_dir));
  EXPECT_TRUE(fs::is_empty(helper_dir));
}

TEST_F(SelftestNetns, AFailedStartEndsTheRunWithItsDetailOnStandardError) {
  // A user the node does not know: the session cannot reach the probe through it.
  std::string params = read_all(dir_ / "params.json");
  params.replace(params.find(kUuid), std::string(kUuid).size(), "00000000-0000-4000-8000-000000000000");
  std::ofstream(dir_ / "stranger.json") << params;
  Process gui(in_client({TARNWELL_BINARY, "--selftest-connect", (dir_ / "stranger.json").string()}),
              {"XDG_DATA_HOME=" + (dir_ / "data").string(), "TARNWELL_NO_SERVICE=1"});
  ASSERT_EQ(gui.read_answer(60s).value_or("(none)"), "PREPARED\n") << gui.err();
  EXPECT_EQ(gui.wait(60s), 1);
  EXPECT_EQ(gui.rest_of_output(), "");
  EXPECT_NE(gui.err().find("Error: FAILED Some(\""), std::string::npos) << gui.err();
}

}  // namespace
