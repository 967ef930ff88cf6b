/*
 * Gathers a role's runtime, options and session starter into the command loop's context, with the
 * network starter on that same runtime when the role passes no factory.
 */
#include "helper/loop_context.h"

#include "helper/tw_net_starter.h"

namespace tarnwell::helper {

LoopContext build_context(tw::async::RuntimeHandle runtime, const StarterFactory& make_starter, const LoopOptions& loop,
                          const WatchOptions& watch, const PingOptions& ping) {
  LoopContext context;
  context.runtime = runtime;
  context.starter =
      make_starter ? make_starter(runtime) : std::make_shared<TwNetStarter>(TwNetStarterOptions{.runtime = runtime});
  context.loop = loop;
  context.watch = watch;
  context.ping = ping;
  return context;
}

}  // namespace tarnwell::helper
