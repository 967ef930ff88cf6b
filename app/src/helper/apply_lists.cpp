/*
 * Rebuilds the routing rules from the stored lists for a running session.
 */
#include "helper/engine_config.h"
#include "helper/handlers.h"

namespace tarnwell::helper {

void apply_lists(HelperState& state) {
  if (!state.session) return;
  state.session->update_routing(build_rules(state.routing, state.adblock));
}

}  // namespace tarnwell::helper
