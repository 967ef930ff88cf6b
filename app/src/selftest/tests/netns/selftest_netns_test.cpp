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
#include "platform_testing/lab_link.h"
#include "platform_testing/netns.h"
#include "test_node/lab.h"
#include "tw/base64.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using selftest_testing::Process;
using LabNode = platform_testing::HostedInNetns<test_node::Node>;

namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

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
    ASSERT_EQ(platform_testing::link_client_to_target(*client_, *target_), "");
    std::string pattern = (fs::temp_directory_path() / "tw-selftest-netns-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    node_ = std::make_unique<LabNode>(*target_, [] { return test_node::start_lab_node(kUuid); });
    ASSERT_NE(node_->get(), nullptr);
    // Any number of probes, until the test ends.
    probe_ = std::make_unique<platform_testing::TargetServer>(*target_, platform_testing::TargetServer::Kind::Http404, 0);
    ASSERT_TRUE(probe_->ready());

    const auto key = node_->get()->public_key();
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
  std::unique_ptr<LabNode> node_;
  std::unique_ptr<platform_testing::TargetServer> probe_;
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
