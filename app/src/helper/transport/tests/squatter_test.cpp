// The pipe client against real Unix sockets (run as root): a listener of another user at
// the service's name is refused by the owner check, the real service is accepted, and a
// service whose queue is full is retried until it takes the client.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "helper/transport/connect.h"
#include "platform_testing/other_user.h"
#include "support.h"
#include "tw/testing/log_lines.h"

namespace {

using namespace tarnwell::helper::transport;
using namespace std::chrono_literals;
using transport_testing::run;

constexpr const char* kAddress = R"(pipe:\\.\pipe\tarnwelld)";
constexpr const char* kPipe = R"(\\.\pipe\tarnwelld)";

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// A plain listener at `path`, as anyone could make one.
int listen_at(const std::string& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto a = unix_address(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) return -1;
  return fd;
}

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const auto a = unix_address(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(TransportPipeOwner, ASquatterIsRefusedAndTheRealServiceAccepted) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root";
  platform_testing::TempFolder temp;
  const std::filesystem::path folder = std::filesystem::path(temp.path()) / "run";
  const std::string socket_path = (folder / "tarnwelld.sock").string();
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);  // the squatter needs a folder it can write

  // The squatter listens at the service's name, accepts one client and reports what it
  // read: 'c' when the client closed without a byte.
  platform_testing::ChildAsNobody squatter([&socket_path](int report) {
    const int listener = listen_at(socket_path, 4);
    if (listener < 0 || ::write(report, "r", 1) != 1) return;
    const int client = ::accept(listener, nullptr, nullptr);
    char byte;
    const ssize_t n = client < 0 ? -1 : ::read(client, &byte, 1);
    (void)!::write(report, n == 0 ? "c" : "x", 1);
  });
  char ready = 0;
  ASSERT_TRUE(squatter.read_report(&ready, 1));
  ASSERT_EQ(ready, 'r');
  struct stat st {};
  ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, platform_testing::kNobody);

  auto& log = tw::testing::LogLines::install();
  tw::async::Runtime rt({.workers = 2});
  ConnectOptions options;
  options.pipe_folder = folder;

  auto refused = run(rt, [&] { return connect(kAddress, options); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), std::string(kPipe) + " has an untrusted owner");
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            std::string("WARN ") + kPipe +
                            " is not owned by SYSTEM/Administrators — ignoring it (squatted name?)"}));
  char closed = 0;
  ASSERT_TRUE(squatter.read_report(&closed, 1));
  EXPECT_EQ(closed, 'c') << "the refused connection was not closed";

  // The real service takes the name over from the squatter, which still listens, and
  // secures the folder again.
  auto server = platform::system_pipes().serve(rt.executor(), socket_path);
  ASSERT_TRUE(server) << server.error().report();
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  auto accepting = rt.spawn([&] { return (*server)->accept(); });
  auto halves = run(rt, [&] { return connect(kAddress, options); });
  ASSERT_TRUE(halves) << halves.error().report();
  auto accepted = accepting.wait();
  ASSERT_TRUE(accepted && *accepted);
  ASSERT_TRUE((*accepted)->peer);
  EXPECT_EQ(*(*accepted)->peer, (platform::PeerCredentials{::getpid(), 0}));
  EXPECT_TRUE(log.take().empty());
}

TEST(TransportPipeOwner, AServiceWithAFullQueueIsRetriedUntilItTakesTheClient) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root";
  platform_testing::TempFolder temp;
  const std::string socket_path = temp.path() + "/tarnwelld.sock";
  // With a backlog of 0 the system queues one connection; the next opens find it busy.
  const int listener = listen_at(socket_path, 0);
  ASSERT_GE(listener, 0);
  const int first = connect_to(socket_path);
  ASSERT_GE(first, 0);
  tw::async::Runtime rt({.workers = 2});
  {
    auto busy = platform::system_pipes().open(rt.executor(), socket_path);
    ASSERT_FALSE(busy);
    ASSERT_TRUE(platform::pipe_busy(busy.error()));
  }

  // The service takes the queued client after a while, which frees the queue.
  std::thread service([listener] {
    std::this_thread::sleep_for(300ms);
    const int taken = ::accept(listener, nullptr, nullptr);
    if (taken >= 0) ::close(taken);
  });
  ConnectOptions options;
  options.pipe_folder = temp.path();
  const auto started = std::chrono::steady_clock::now();
  auto connected = run(rt, [&] { return connect_socket(kAddress, options); });
  const auto waited = std::chrono::steady_clock::now() - started;
  service.join();
  ASSERT_TRUE(connected) << connected.error().report();
  EXPECT_GE(waited, 250ms);
  ::close(first);
  ::close(listener);
}

}  // namespace
