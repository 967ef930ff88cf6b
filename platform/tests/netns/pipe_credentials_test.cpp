// A client under another user (run as root): it can open the service's pipe, whose file
// mode lets every user in, learns that root made it, and the server is told its uid and pid.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "platform/pipe.h"
#include "platform_testing/other_user.h"

namespace {

TEST(PipeCredentials, TheServerLearnsWhoConnected) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root";
  platform_testing::TempFolder temp;
  const std::filesystem::path socket_path = std::filesystem::path(temp.path()) / "run" / "tarnwelld.sock";
  asio::io_context io;
  auto server = platform::system_pipes().serve(io.get_executor(), socket_path);
  ASSERT_TRUE(server) << server.error().report();

  // The child reports the server's uid as it saw it, or -1 when it could not connect.
  platform_testing::ChildAsNobody client([&socket_path](int report) {
    int seen = -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, socket_path.c_str(), socket_path.native().size());
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      seen = static_cast<int>(cred.uid);
    }
    (void)!::write(report, &seen, sizeof seen);
  });
  int server_uid = -2;
  ASSERT_TRUE(client.read_report(&server_uid, sizeof server_uid));
  EXPECT_EQ(server_uid, 0);

  std::optional<tw::Result<platform::PipeEnd>> accepted;
  auto take = [&]() -> asio::awaitable<void> {
    auto end = co_await (*server)->accept();
    accepted.emplace(std::move(end));
  };
  asio::co_spawn(io, take(), asio::detached);
  io.run();
  ASSERT_TRUE(accepted && *accepted);
  ASSERT_TRUE((*accepted)->peer);
  EXPECT_EQ(*(*accepted)->peer, (platform::PeerCredentials{client.pid(), platform_testing::kNobody}));
  EXPECT_FALSE(platform::owner_trusted(*(*accepted)->peer));
}

}  // namespace
