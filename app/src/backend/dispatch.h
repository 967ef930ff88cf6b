#pragma once
// The handling of one command on the backend thread. Quick commands are handled here;
// everything that waits runs as a task of its own, so no command waits behind a slow one.

#include <asio/awaitable.hpp>

#include "backend/state.h"

namespace tarnwell::backend {

void dispatch(StatePtr state, BackendCommand command);

// The service task: ServiceStatus busy, the elevated installer or uninstaller on the
// blocking pool, then ServiceStatus not busy with the error text, if any.
asio::awaitable<void> set_service_installed(StatePtr state, bool install);

// The list name with ASCII A to Z made lower case, every other byte kept.
std::string ascii_lower(std::string text);

}  // namespace tarnwell::backend
