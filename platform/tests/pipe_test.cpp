// Pipes on Unix domain sockets: one server per name, a name left behind taken over, every
// descriptor close-on-exec, the credentials of both ends, and a full queue as "busy".
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "platform/fake_pipes.h"
#include "platform/pipe.h"
#include "platform_testing/other_user.h"

namespace {

namespace fs = std::filesystem;
using platform::PeerCredentials;

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Binds a socket at `path` and closes it without removing the file, as a crashed server
// leaves it; with `backlog` >= 0 it listens and stays open (the descriptor is returned).
int bind_at(const fs::path& path, int backlog = -1) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.native().size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -1;
  if (backlog < 0) {
    ::close(fd);
    return 0;
  }
  return ::listen(fd, backlog) == 0 ? fd : -1;
}

// Runs the io_context until the awaitable has finished.
template <class T>
T finish(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  auto body = [&]() -> asio::awaitable<void> {
    T value = co_await std::move(op);
    out.emplace(std::move(value));
  };
  asio::co_spawn(io, body(), asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}

struct PipeFolder {
  platform_testing::TempFolder temp;
  fs::path folder = fs::path(temp.path()) / "run";
  fs::path socket = folder / "tarnwelld.sock";
};

TEST(Pipe, OneServerHoldsTheNameUntilItGoes) {
  asio::io_context io;
  PipeFolder where;
  auto& pipes = platform::system_pipes();
  {
    auto first = pipes.serve(io.get_executor(), where.socket);
    ASSERT_TRUE(first) << first.error().report();
    auto second = pipes.serve(io.get_executor(), where.socket);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().os_code(), EADDRINUSE);
    // The first still serves.
    auto end = pipes.open(io.get_executor(), where.socket);
    ASSERT_TRUE(end) << end.error().report();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(where.socket)));
  auto gone = pipes.open(io.get_executor(), where.socket);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_code(), ENOENT);
  EXPECT_FALSE(platform::pipe_busy(gone.error()));
  EXPECT_TRUE(pipes.serve(io.get_executor(), where.socket));
}

TEST(Pipe, ANameLeftBehindIsTakenOverAndOpenToEveryUser) {
  asio::io_context io;
  PipeFolder where;
  fs::create_directory(where.folder);
  ASSERT_EQ(::chmod(where.folder.c_str(), 0777), 0);
  ASSERT_EQ(bind_at(where.socket), 0);
  auto stale = platform::system_pipes().open(io.get_executor(), where.socket);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().os_code(), ECONNREFUSED);

  auto server = platform::system_pipes().serve(io.get_executor(), where.socket);
  ASSERT_TRUE(server) << server.error().report();
  struct stat st {};
  ASSERT_EQ(::lstat(where.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_EQ(::stat(where.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
  }
}

TEST(Pipe, BothEndsAreCloseOnExecAndKnowEachOther) {
  asio::io_context io;
  PipeFolder where;
  auto server = platform::system_pipes().serve(io.get_executor(), where.socket);
  ASSERT_TRUE(server);
  auto opened = platform::system_pipes().open(io.get_executor(), where.socket);
  ASSERT_TRUE(opened) << opened.error().report();
  auto accepted = finish(io, (*server)->accept());
  ASSERT_TRUE(accepted) << accepted.error().report();

  const PeerCredentials self{::getpid(), ::getuid()};
  ASSERT_TRUE(opened->peer);
  EXPECT_EQ(*opened->peer, self);
  ASSERT_TRUE(accepted->peer);
  EXPECT_EQ(*accepted->peer, self);
  EXPECT_TRUE(close_on_exec(opened->socket.native_handle()));
  EXPECT_TRUE(close_on_exec(accepted->socket.native_handle()));
  // The listener and the lock file too: count this process's inheritable descriptors.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const auto target = fs::read_symlink(entry.path()).string();
    if (target.starts_with("socket:") || target.find("tarnwelld.sock") != std::string::npos) {
      EXPECT_TRUE(close_on_exec(fd)) << target;
    }
  }
  EXPECT_EQ(platform::owner_trusted(*accepted->peer), ::getuid() == 0);
}

TEST(Pipe, AFullQueueIsBusy) {
  asio::io_context io;
  platform_testing::TempFolder temp;
  const fs::path path = fs::path(temp.path()) / "busy.sock";
  const int listener = bind_at(path, 0);  // the system queues one connection
  ASSERT_GE(listener, 0);
  auto first = platform::system_pipes().open(io.get_executor(), path);
  ASSERT_TRUE(first);
  auto second = platform::system_pipes().open(io.get_executor(), path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(platform::pipe_busy(second.error()));
  ::close(listener);
}

TEST(FakePipe, ReportsTheCredentialsTheTestSets) {
  asio::io_context io;
  platform::FakePipes pipes;
  {
    auto squatter = pipes.serve_as(io.get_executor(), "/x/p.sock", {31, 1000});
    ASSERT_TRUE(squatter);
    EXPECT_FALSE(pipes.serve(io.get_executor(), "/x/p.sock"));
    pipes.set_client({42, 1001});
    auto opened = pipes.open(io.get_executor(), "/x/p.sock");
    ASSERT_TRUE(opened && opened->peer);
    EXPECT_EQ(*opened->peer, (PeerCredentials{31, 1000}));
    auto accepted = finish(io, (*squatter)->accept());
    ASSERT_TRUE(accepted && accepted->peer);
    EXPECT_EQ(*accepted->peer, (PeerCredentials{42, 1001}));
  }
  auto gone = pipes.open(io.get_executor(), "/x/p.sock");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_code(), ENOENT);
  EXPECT_TRUE(pipes.serve(io.get_executor(), "/x/p.sock"));
}

}  // namespace
