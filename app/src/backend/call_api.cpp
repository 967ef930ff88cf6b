/*
 * Ends the session when the service rejects the token still in use.
 */
#include "backend/call_api.h"

#include "tw/log.h"

namespace tarnwell::backend {

void apply_session_rule(BackendState& state, const tw_api::ApiError& error,
                        const std::optional<std::string>& sent_with) {
  if (!error.is_http() || error.status != 401) return;
  const auto now = state.api->token();
  // A late 401 for token A is ignored once B is set. After a sign-out no token is left, so
  // repeated 401s do nothing.
  if (!now || now != sent_with) return;
  TW_WARN("tarnwell::backend", "session rejected (401) — signing out");
  state.api->set_token(std::nullopt);
  state.account_session->end(*state.data_dir);
  emit(state.emitter, event::SessionExpired{});
}

}  // namespace tarnwell::backend
