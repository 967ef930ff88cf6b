#include "tw_net/session_config.h"

#include "platform/known_folders.h"

namespace tw_net {

SessionConfig SessionConfig::default_config() {
  SessionConfig config;
  config.state_dir = platform::privileged_state_dir();
  return config;
}

}  // namespace tw_net
