#pragma once
// A launcher for tests: each launch takes the next scripted outcome (a declined prompt, a
// failure, or a child whose end the test decides) and records what it was asked to start.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/elevated_launch.h"

namespace platform {

// A child that ends when the test says so.
class FakeChild final : public ChildProcess {
 public:
  struct State {
    std::mutex mu;
    std::optional<ChildExit> exit;
  };
  explicit FakeChild(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::optional<ChildExit> try_wait() override;
  ChildExit wait() override;

 private:
  std::shared_ptr<State> state_;
};

class FakeElevatedLauncher final : public ElevatedLauncher {
 public:
  struct Launch {
    std::filesystem::path executable;
    std::string parameters;
  };

  // The next launch is declined / fails with `error` / starts a child; the child's state is
  // returned so that the test can end it (`exit` set) later.
  void decline_next();
  void fail_next(tw::Error error);
  std::shared_ptr<FakeChild::State> start_next(std::optional<ChildExit> already_ended = std::nullopt);

  std::expected<std::unique_ptr<ChildProcess>, LaunchError> launch(const std::filesystem::path& executable,
                                                                   const std::string& parameters) override;
  std::vector<Launch> launches() const;

 private:
  struct Outcome {
    std::optional<LaunchError> error;
    std::shared_ptr<FakeChild::State> child;
  };
  mutable std::mutex mu_;
  std::deque<Outcome> script_;
  std::vector<Launch> launches_;
};

// Ends a fake child with `code` (none: the code cannot be read).
void end_child(FakeChild::State& state, std::optional<std::int32_t> code);

}  // namespace platform
