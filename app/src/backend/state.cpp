/*
 * Carries out the shared state's small chores: posting events with a repaint request, deleting
 * account files and reporting service and usage status.
 */
#include "backend/state.h"

#include <system_error>

namespace tarnwell::backend {

void emit(const Emitter& emitter, BackendEvent event) {
  (void)emitter.events.send(std::move(event));
  if (emitter.repaint) emitter.repaint();
}

void remove_data_file(const std::filesystem::path& data_dir, const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(data_dir / name, ignored);
}

void forget_account_files(const std::filesystem::path& data_dir) {
  remove_data_file(data_dir, "profile.json");
  std::error_code ec;
  std::vector<std::string> names;
  // Names are collected first and deleted afterwards, since deleting during the walk leaves it
  // unspecified what the iterator still sees. An unreadable folder sets ec and ends the loop.
  for (std::filesystem::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("connect-") && name.ends_with(".json")) names.push_back(name);
  }
  for (const auto& name : names) remove_data_file(data_dir, name);
}

void emit_service_status(const BackendState& state, bool busy, std::optional<std::string> error) {
  // Without a service object the status reads as not installed.
  const bool installed = state.service && state.service->installed();
  emit(state.emitter, event::ServiceStatus{installed, busy, std::move(error)});
}

void emit_usage(BackendState& state) {
  // Held through emit, so the repaint callback must not take usage_mu.
  std::lock_guard lock(state.usage_mu);
  emit(state.emitter, event::Usage{state.usage, 0, 0});
}

void save_usage(BackendState& state) { backend::save_usage(state.usage_mu, state.usage, *state.data_dir); }

}  // namespace tarnwell::backend
