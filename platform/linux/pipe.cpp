// Pipes as Unix domain sockets. The name is held by a flock on "<path>.lock" rather than
// by the socket file, which outlives a crashed server: whoever holds the lock may replace
// the file. The system records the credentials of both ends (SO_PEERCRED): the listener's
// at listen(), the client's at connect().
#include "platform/pipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/file_lock.h"
#include "platform/secure_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Every listening pipe has this many connections queued before opens report busy.
constexpr int kBacklog = 255;

tw::Result<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return tw::fail(tw::Error::from_os(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

tw::Result<PeerCredentials> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return tw::fail(tw::Error::from_os(errno));
  return PeerCredentials{cred.pid, cred.uid};
}

// Hands a connected descriptor to the runtime; the descriptor is closed on failure.
tw::Result<PipeEnd> make_end(asio::any_io_executor executor, int fd) {
  auto peer = peer_of(fd);
  StreamSocket socket(std::move(executor));
  asio::error_code ec;
  socket.assign(asio::generic::stream_protocol(AF_UNIX, 0), fd, ec);
  if (ec) {
    ::close(fd);
    return tw::fail(tw::Error::from_os(ec.value()));
  }
  return PipeEnd{std::move(socket), std::move(peer)};
}

class UnixPipeServer final : public PipeServer {
 public:
  UnixPipeServer(FileLock lock, fs::path path, StreamSocket listener)
      : lock_(std::move(lock)), path_(std::move(path)), listener_(std::move(listener)) {}

  ~UnixPipeServer() override {
    asio::error_code ignored;
    listener_.close(ignored);
    // The name is ours while the lock is held; leave no socket nobody listens on.
    ::unlink(path_.c_str());
  }

  asio::awaitable<tw::Result<PipeEnd>> accept() override {
    for (;;) {
      const int fd = ::accept4(listener_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) co_return make_end(listener_.get_executor(), fd);
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return tw::fail(tw::Error::from_os(errno));
      asio::error_code ec;
      co_await listener_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return tw::fail(tw::Error(ec.message(), ec));
    }
  }

 private:
  FileLock lock_;  // released last, after the socket file is gone
  fs::path path_;
  StreamSocket listener_;
};

class UnixPipes final : public Pipes {
 public:
  tw::Result<std::unique_ptr<PipeServer>> serve(asio::any_io_executor executor, const fs::path& path) override {
    const auto address = TW_TRY(unix_address(path));
    const fs::path folder = path.parent_path();
    TW_TRY(secure_folder_chain(folder, folder.parent_path(), {}));

    fs::path lock_path = path;
    lock_path += ".lock";
    auto lock = TW_TRY(FileLock::open(lock_path));
    if (auto held = lock.try_lock(); !held) {
      if (held.error().kind() == lock_held_elsewhere()) return tw::fail(tw::Error::from_os(EADDRINUSE));
      return std::unexpected(std::move(held.error()));
    }
    // Whatever a gone server left at the name is replaced.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return tw::fail(tw::Error::from_os(errno));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return tw::fail(tw::Error::from_os(errno));
    StreamSocket listener(std::move(executor));
    asio::error_code ec;
    listener.assign(asio::generic::stream_protocol(AF_UNIX, 0), fd, ec);
    if (ec) {
      ::close(fd);
      return tw::fail(tw::Error::from_os(ec.value()));
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return tw::fail(tw::Error::from_os(errno));
    }
    // Every local user may connect: the owner check of the service, not the file mode, is
    // the gate. Only the administrator can write the folder, so nobody else can swap the
    // file in between.
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd, kBacklog) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return tw::fail(tw::Error::from_os(error));
    }
    return std::make_unique<UnixPipeServer>(std::move(lock), path, std::move(listener));
  }

  tw::Result<PipeEnd> open(asio::any_io_executor executor, const fs::path& path) override {
    const auto address = TW_TRY(unix_address(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return tw::fail(tw::Error::from_os(errno));
    // A non-blocking connect to a Unix socket completes at once, or fails with EAGAIN
    // when the listener's queue is full: the busy pipe.
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno;
      ::close(fd);
      return tw::fail(tw::Error::from_os(error));
    }
    return make_end(std::move(executor), fd);
  }
};

}  // namespace

bool pipe_busy(const tw::Error& error) { return error.os_code() == EAGAIN; }

bool owner_trusted(const PeerCredentials& owner) { return owner.uid == 0; }

Pipes& system_pipes() {
  static UnixPipes pipes;
  return pipes;
}

}  // namespace platform
