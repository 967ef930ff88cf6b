#pragma once
// Helpers of the link set-up tests: a scripted service on in-memory pipes, a helper that
// connects back over real loopback TCP, and ways to read what the set-up asked to launch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/elevated_launch.h"
#include "platform/fake_pipes.h"
#include "support.h"
#include "tw_protocol/event.h"
#include "vpn/link_set_up.h"
#include "vpn/service_check.h"

namespace link_testing {

using namespace std::chrono_literals;
namespace tv = tarnwell::vpn;
using tw_protocol::HelperEvent;

inline const std::filesystem::path kPipeFolder = "/fake/run";
inline const std::filesystem::path kSocket = "/fake/run/tarnwelld.sock";

inline std::string hello_line(std::uint32_t version, std::string app_version, std::string token = "") {
  return HelperEvent(HelperEvent::Hello{std::move(token), version, 4242, std::move(app_version)}).write_line();
}
inline std::string result_line(bool ok, std::optional<std::string> error) {
  return HelperEvent(HelperEvent::Result{"hello", ok, std::move(error)}).write_line();
}

inline tv::HandshakeOptions fake_handshake(platform::FakePipes& pipes) {
  tv::HandshakeOptions o;
  o.connect.pipes = &pipes;
  o.connect.pipe_folder = kPipeFolder;
  o.connect.busy_for = 0ms;
  return o;
}

// A service that answers every client with `first` (nothing when empty) and then holds
// the connection open until it goes.
class ScriptedService {
 public:
  ScriptedService(tw::async::Runtime& rt, platform::FakePipes& pipes, std::string first,
                  std::optional<platform::PeerCredentials> owner = std::nullopt)
      : first_(std::move(first)) {
    auto server = owner ? pipes.serve_as(rt.executor(), kSocket, *owner) : pipes.serve(rt.executor(), kSocket);
    EXPECT_TRUE(server) << server.error().report();
    server_ = std::move(*server);
    task_ = rt.spawn([this]() -> asio::awaitable<void> {
      for (;;) {
        auto accept_op = server_->accept();
        auto end = co_await std::move(accept_op);
        if (!end) co_return;
        clients_.push_back(std::make_shared<tarnwell::helper::transport::Halves>(
            tarnwell::helper::transport::split(std::move(end->socket))));
        if (first_.empty()) continue;
        auto write_op = clients_.back()->write.write_all(first_);
        auto written = co_await std::move(write_op);
        (void)written;
      }
    });
  }
  ~ScriptedService() {
    task_.abort();
    (void)task_.wait();
  }

 private:
  std::string first_;
  std::unique_ptr<platform::PipeServer> server_;
  std::vector<std::shared_ptr<tarnwell::helper::transport::Halves>> clients_;
  tw::async::TaskHandle<void> task_;
};

// The value after `name` in the arguments the set-up launched with.
inline std::string arg_after(const std::string& parameters, const std::string& name) {
  auto args = platform::split_command_line(parameters);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

// A blocking TCP connection to the "tcp:host:port" address, or -1.
inline int connect_ipc(const std::string& ipc) {
  const auto colon = ipc.rfind(':');
  if (!ipc.starts_with("tcp:") || colon == std::string::npos) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(ipc.substr(colon + 1))));
  if (::inet_pton(AF_INET, ipc.substr(4, colon - 4).c_str(), &sa.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::string out;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace link_testing
