#include "backend/call_api.h"

#include "tw/log.h"

namespace tarnwell::backend {

void apply_session_rule(BackendState& state, const tw_api::ApiError& error) {
  if (!error.is_http() || error.status != 401) return;
  if (!state.api->token()) return;
  TW_WARN("tarnwell::backend", "session rejected (401) — signing out");
  state.api->set_token(std::nullopt);
  forget_account_files(*state.data_dir);
  emit(state.emitter, event::SessionExpired{});
}

}  // namespace tarnwell::backend
