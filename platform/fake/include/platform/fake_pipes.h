#pragma once
// In-memory pipes for tests: names live in this object, each connection is a connected
// socket pair, and the credentials both ends report are whatever the test sets, so a
// squatter or a client of another user needs no second process.

#include <chrono>
#include <memory>
#include <vector>

#include "platform/pipe.h"

namespace platform {

class FakePipes final : public Pipes {
 public:
  FakePipes();
  ~FakePipes() override;

  // A server owned by the administrator (this process as root).
  tw::Result<std::unique_ptr<PipeServer>> serve(asio::any_io_executor executor,
                                                const std::filesystem::path& path) override;
  // A server that reports `owner` to the clients that open it.
  tw::Result<std::unique_ptr<PipeServer>> serve_as(asio::any_io_executor executor,
                                                   const std::filesystem::path& path, PeerCredentials owner);
  tw::Result<PipeEnd> open(asio::any_io_executor executor, const std::filesystem::path& path) override;

  // What the servers see of clients that open from now on.
  void set_client(PeerCredentials client);
  // The next `opens` opens of `path` find every instance busy.
  void set_busy(const std::filesystem::path& path, int opens);
  // When each open of `path` was tried, busy or not.
  std::vector<std::chrono::steady_clock::time_point> open_attempts(const std::filesystem::path& path) const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the servers, which free their names
};

}  // namespace platform
