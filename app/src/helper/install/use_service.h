#pragma once
// What the GUI side asks before it reaches for the service: may it use the service at all,
// where the service listens, and how the elevated installer is run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::helper::service::win {

// Stores the user's choice in the process-wide use-service flag (initially true) and
// returns the value it replaced.
bool set_use_service(bool use);

// False when the use-service flag is off or TARNWELL_NO_SERVICE is present in the
// environment, whatever its value (the empty text too).
bool service_allowed();

// "pipe:\\.\pipe\tarnwelld".
std::string service_address();

// The arguments of the elevated installer: "--install-service", then "--owner-uid" with the
// given uid when there is one, so the service admits the user who installed it.
std::vector<std::string> install_args(std::optional<std::uint32_t> owner_uid);
// As above with this process's user (none where users have no numeric id).
std::vector<std::string> install_args();

}  // namespace tarnwell::helper::service::win
