#include <thread>

#include "platform/fake_elevated_launch.h"

namespace platform {

std::optional<ChildExit> FakeChild::try_wait() {
  std::lock_guard lock(state_->mu);
  return state_->exit;
}

ChildExit FakeChild::wait() {
  for (;;) {
    if (auto e = try_wait()) return *e;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void end_child(FakeChild::State& state, std::optional<std::int32_t> code) {
  std::lock_guard lock(state.mu);
  state.exit = ChildExit{code};
}

void FakeElevatedLauncher::decline_next() {
  std::lock_guard lock(mu_);
  script_.push_back({LaunchError{true, tw::Error("the user declined")}, nullptr});
}

void FakeElevatedLauncher::fail_next(tw::Error error) {
  std::lock_guard lock(mu_);
  script_.push_back({LaunchError{false, std::move(error)}, nullptr});
}

std::shared_ptr<FakeChild::State> FakeElevatedLauncher::start_next(std::optional<ChildExit> already_ended) {
  auto state = std::make_shared<FakeChild::State>();
  state->exit = already_ended;
  std::lock_guard lock(mu_);
  script_.push_back({std::nullopt, state});
  return state;
}

std::expected<std::unique_ptr<ChildProcess>, LaunchError> FakeElevatedLauncher::launch(
    const std::filesystem::path& executable, const std::string& parameters) {
  std::lock_guard lock(mu_);
  launches_.push_back({executable, parameters});
  if (script_.empty()) return std::unexpected(LaunchError{false, tw::Error("no launch scripted")});
  Outcome next = std::move(script_.front());
  script_.pop_front();
  if (next.error) return std::unexpected(std::move(*next.error));
  return std::make_unique<FakeChild>(std::move(next.child));
}

std::vector<FakeElevatedLauncher::Launch> FakeElevatedLauncher::launches() const {
  std::lock_guard lock(mu_);
  return launches_;
}

}  // namespace platform
