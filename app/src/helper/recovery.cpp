/*
 * Undoes network changes recorded by an earlier run and reports the outcome. The start of a
 * process and the cleanup role go through the same replay and differ in what they do with its
 * result: one logs it and carries on, the other prints it or returns the error.
 */
#include "helper/recovery.h"

#include <fmt/format.h>

#include "helper/helper_state.h"
#include "tw/log.h"
#include "tw_net/session.h"
#include "tw_net/session_config.h"
#include "tw_net/windows/state_dir.h"

namespace tarnwell::helper {
namespace {

tw::Result<tw_net::journal::RecoverOutcome> replay(const RecoveryOptions& options) {
  // This local share keeps the table alive during the call below, which gets only a reference.
  std::shared_ptr<platform::RouteTable> routes = options.routes;
  if (!routes) routes = std::shared_ptr<platform::RouteTable>(platform::make_system_route_table());
  // The lock is released as soon as the replay is over.
  return tw_net::session::recover_state(options.state_dir, *routes, options.root);
}

}  // namespace

RecoveryOptions RecoveryOptions::fixed() {
  // The null table makes replay() create the system's own.
  return {tw_net::SessionConfig::default_config().state_dir, tw_net::windows::privileged_root(), nullptr};
}

void restore_at_start(const RecoveryOptions& options) {
  auto outcome = replay(options);
  if (!outcome) {
    TW_WARN(kLogTarget, "network recovery: {}", outcome.error().display());
    return;
  }
  // A start that finds nothing to restore logs nothing.
  if (const auto* done = std::get_if<tw_net::journal::Recovered>(&*outcome)) {
    TW_WARN(kLogTarget, "restored {} network change(s) left by a previous run", done->count);
  }
}

tw::Status cleanup(const RecoveryOptions& options, std::FILE* out) {
  auto outcome = replay(options);
  if (!outcome) return tw::fail(std::move(outcome).error());
  const std::string text = std::holds_alternative<tw_net::journal::Recovered>(*outcome)
                               ? fmt::format("restored {} network change(s)\n",
                                             std::get<tw_net::journal::Recovered>(*outcome).count)
                               : std::string("nothing to restore\n");
  std::fputs(text.c_str(), out);
  // Pushes the text out now, even when `out` is a buffered pipe or file.
  std::fflush(out);
  return {};
}

}  // namespace tarnwell::helper
