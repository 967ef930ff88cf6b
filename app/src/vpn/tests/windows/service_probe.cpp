// Reaches the installed service the way the GUI does (the link code's handshake on the
// service's pipe) and sends it one ping and one start, printing what comes back:
//   "HANDSHAKE ready", or "HANDSHAKE needs-install|busy|unavailable <text>" and exit 1;
//   "LINE <line>" for every line the service sends after the hello;
//   "DONE" once the ping has its result and the start its failed or connected state.
// Wine runs a service under the user's own token, so the service's pipe is owned by the
// user where Windows makes LocalSystem its owner; the link code would refuse it as squatted.
// The probe's pipes are the system's, with the owner of an opened pipe reported as Windows
// would give it. Everything else is the real pipe and the real link code.
// Usage: service_probe START_PARAMS.json PING_HOST
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/pipe.h"
#include "tw/async.h"
#include "tw/testing/log_lines.h"
#include "tw_protocol/command.h"
#include "vpn/service_check.h"

namespace {

using namespace std::chrono_literals;
using tarnwell::vpn::ServiceCheck;
using tw_protocol::HelperCommand;

class AsWindowsOwns final : public platform::Pipes {
 public:
  tw::Result<std::unique_ptr<platform::PipeServer>> serve(asio::any_io_executor executor,
                                                          const std::filesystem::path& path) override {
    return platform::system_pipes().serve(std::move(executor), path);
  }
  tw::Result<platform::PipeEnd> open(asio::any_io_executor executor, const std::filesystem::path& path) override {
    auto end = platform::system_pipes().open(std::move(executor), path);
    if (end && end->peer) end->peer->sid = "S-1-5-18";
    return end;
  }
};

const char* kind_word(ServiceCheck::Kind kind) {
  switch (kind) {
    case ServiceCheck::Kind::Ready: return "ready";
    case ServiceCheck::Kind::NeedsInstall: return "needs-install";
    case ServiceCheck::Kind::Busy: return "busy";
    case ServiceCheck::Kind::Unavailable: break;
  }
  return "unavailable";
}

asio::awaitable<int> probe(tw_protocol::StartParams params, std::string host) {
  tw::testing::LogLines& log = tw::testing::LogLines::install(tw::log::Level::Debug);
  static AsWindowsOwns pipes;
  tarnwell::vpn::HandshakeOptions options;
  options.connect.pipes = &pipes;
  auto handshake = tarnwell::vpn::service_handshake(options);
  ServiceCheck check = co_await std::move(handshake);
  std::printf("HANDSHAKE %s%s%s\n", kind_word(check.kind), check.text.empty() ? "" : " ", check.text.c_str());
  if (check.kind != ServiceCheck::Kind::Ready || !check.link) {
    for (const auto& line : log.lines()) std::printf("LOG %s\n", line.c_str());  // why, from the link code
    co_return 1;
  }
  std::fflush(stdout);

  auto& link = *check.link;
  const std::string commands = HelperCommand(HelperCommand::Ping{{host}}).write_line() + HelperCommand(params).write_line();
  auto write = link.write.write_all(commands);
  if (auto written = co_await std::move(write); !written) co_return 1;

  bool pinged = false;
  bool started = false;
  while (!(pinged && started)) {
    auto next = tw::async::with_timeout(30s, link.reader.next_line());
    auto line = co_await std::move(next);
    if (!line || !*line) {
      std::printf("END %s\n", line ? "of stream" : line.error().report().c_str());
      co_return 1;
    }
    const std::string& text = (**line).text;
    std::printf("LINE %s\n", text.c_str());
    std::fflush(stdout);
    if (text.find(R"("evt":"ping_result")") != std::string::npos) pinged = true;
    if (text.find(R"("state":"failed")") != std::string::npos || text.find(R"("state":"connected")") != std::string::npos) {
      started = true;
    }
  }
  std::printf("DONE\n");
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: service_probe START_PARAMS.json PING_HOST\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto params = tw_protocol::StartParams::from_json(text.str());
  if (!params) {
    std::fprintf(stderr, "bad start parameters in %s\n", argv[1]);
    return 2;
  }
  auto runtime = tw::async::Runtime::create({.workers = 2, .name = "probe"});
  if (!runtime) return 2;
  auto ran = (*runtime)->block_on([&]() { return probe(std::move(*params), argv[2]); });
  (*runtime)->shutdown(5000ms);
  return ran ? *ran : 1;
}
