#pragma once
// The link set-up that ready() runs: the installed service when it answers and is recent
// enough; else, when the user allows the service, install or upgrade it and try again;
// else (or when that fails) an elevated per-connection helper accepted on loopback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/elevated_launch.h"
#include "vpn/accept_helper.h"
#include "vpn/helper_vpn.h"
#include "vpn/service_check.h"

namespace tarnwell::vpn {

struct LinkSetUpOptions {
  HandshakeOptions handshake;
  // Whether the service may be used and installed; the user's setting and the environment.
  std::function<bool()> service_allowed;
  // Whether this build can install the service (the build's setting).
  std::function<bool()> service_installable;
  // The elevated installer's arguments.
  std::function<std::vector<std::string>()> install_args;
  int install_handshakes = 16;
  std::chrono::milliseconds install_pause{500};
  HelperWaitOptions helper_wait;
  platform::ElevatedLauncher* launcher = nullptr;  // the system's when null
  std::uint32_t own_pid = 0;                       // this process when 0
};

// The set-up with the system's service, launcher and settings unless `options` says otherwise.
LinkSetUp link_set_up(LinkSetUpOptions options = {});

// The seven arguments of the helper: --helper --ipc <ipc> --token-file <file> --parent-pid <pid>.
std::vector<std::string> helper_args(const std::string& ipc, const std::filesystem::path& token_file,
                                     std::uint32_t parent_pid);

}  // namespace tarnwell::vpn
