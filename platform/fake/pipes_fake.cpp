/*
 * Plays named pipes inside one process, with socket pairs in place of real endpoints. Serving a
 * path stores an entry with the sending side of a queue in the shared state; opening that path
 * makes a connected socket pair, queues one end for the server's accept and returns the other. The
 * state is held by shared pointer, so a server can outlive the object that made it, and one mutex
 * guards it. Dropping the server frees its path for serving again.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/fake_pipes.h"
#include "tw/async/unbounded_queue.h"

namespace platform {

struct FakePipes::State {
  struct Name {
    PeerCredentials owner;
    asio::any_io_executor executor;
    tw::async::UnboundedSender<PipeEnd> clients;
    // Identity of the server behind the entry, compared and not dereferenced.
    const void* server = nullptr;
  };
  std::mutex mutex;
  std::map<std::string, Name> names;
  // Opens still to be refused with EAGAIN, by path.
  std::map<std::string, int> busy;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> attempts;
  PeerCredentials client{::getpid(), 0};
};

namespace {

class FakeServer final : public PipeServer {
 public:
  FakeServer(std::shared_ptr<FakePipes::State> state, std::string name,
             tw::async::UnboundedReceiver<PipeEnd> clients)
      : state_(std::move(state)), name_(std::move(name)), clients_(std::move(clients)) {}

  ~FakeServer() override {
    std::lock_guard lock(state_->mutex);
    auto it = state_->names.find(name_);
    // The entry goes when it is this server's own. With it goes the sender, and later opens get
    // ENOENT.
    if (it != state_->names.end() && it->second.server == this) state_->names.erase(it);
  }

  asio::awaitable<tw::Result<PipeEnd>> accept() override {
    auto client = co_await clients_.recv();
    co_return client;
  }

 private:
  std::shared_ptr<FakePipes::State> state_;
  std::string name_;
  tw::async::UnboundedReceiver<PipeEnd> clients_;
};

tw::Result<StreamSocket> adopt(asio::any_io_executor executor, int fd) {
  StreamSocket socket(std::move(executor));
  asio::error_code ec;
  socket.assign(asio::generic::stream_protocol(AF_UNIX, 0), fd, ec);
  // On failure the socket has not taken the descriptor over, so it is closed here; after a success
  // the socket closes it.
  if (ec) {
    ::close(fd);
    return tw::fail(tw::Error::from_os(ec.value()));
  }
  return socket;
}

}  // namespace

FakePipes::FakePipes() : state_(std::make_shared<State>()) {}
FakePipes::~FakePipes() = default;

tw::Result<std::unique_ptr<PipeServer>> FakePipes::serve(asio::any_io_executor executor,
                                                        const std::filesystem::path& path) {
  return serve_as(std::move(executor), path, PeerCredentials{::getpid(), 0});
}

tw::Result<std::unique_ptr<PipeServer>> FakePipes::serve_as(asio::any_io_executor executor,
                                                           const std::filesystem::path& path,
                                                           PeerCredentials owner) {
  std::lock_guard lock(state_->mutex);
  if (state_->names.contains(path.string())) return tw::fail(tw::Error::from_os(EADDRINUSE));
  auto [tx, rx] = tw::async::UnboundedQueue<PipeEnd>::make();
  auto server = std::make_unique<FakeServer>(state_, path.string(), std::move(rx));
  state_->names.emplace(path.string(), State::Name{owner, std::move(executor), std::move(tx), server.get()});
  return server;
}

tw::Result<PipeEnd> FakePipes::open(asio::any_io_executor executor, const std::filesystem::path& path) {
  std::lock_guard lock(state_->mutex);
  const std::string key = path.string();
  // Noted before the checks, so refused opens count as attempts too.
  state_->attempts[key].push_back(std::chrono::steady_clock::now());
  auto it = state_->names.find(key);
  if (it == state_->names.end()) return tw::fail(tw::Error::from_os(ENOENT));
  // After set_busy(path, 2) two opens get EAGAIN and the third connects. An open of an unserved
  // path has already returned and uses up no refusal.
  if (int& busy = state_->busy[key]; busy > 0) {
    --busy;
    return tw::fail(tw::Error::from_os(EAGAIN));
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return tw::fail(tw::Error::from_os(errno));
  }
  // Both descriptors are adopted before either result is looked at: returning in between would
  // leave the other one open with no owner.
  auto server_end = adopt(it->second.executor, fds[1]);
  auto client_end = adopt(std::move(executor), fds[0]);
  if (!server_end) return std::unexpected(std::move(server_end.error()));
  if (!client_end) return std::unexpected(std::move(client_end.error()));
  // The server's end carries the client credentials set at this moment, the returned end those of
  // the path's owner. No accept needs to be waiting, as the queue holds the end.
  if (!it->second.clients.send(PipeEnd{std::move(*server_end), state_->client})) {
    return tw::fail(tw::Error::from_os(ECONNREFUSED));
  }
  return PipeEnd{std::move(*client_end), it->second.owner};
}

void FakePipes::set_client(PeerCredentials client) {
  std::lock_guard lock(state_->mutex);
  state_->client = client;
}

void FakePipes::set_busy(const std::filesystem::path& path, int opens) {
  std::lock_guard lock(state_->mutex);
  state_->busy[path.string()] = opens;
}

std::vector<std::chrono::steady_clock::time_point> FakePipes::open_attempts(const std::filesystem::path& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->attempts.find(path.string());
  return it == state_->attempts.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
}

}  // namespace platform
