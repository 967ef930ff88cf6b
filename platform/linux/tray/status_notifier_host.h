#pragma once
// Whether the desktop shows status-notifier icons: the session bus named by the environment
// (never one started on demand) has a watcher that reports a host. The indicator library
// makes its object either way, so without this a tray nobody sees would count as made.
#include <chrono>

#include "tw/result.h"

namespace platform {

// Fails with the reason when no host can show an icon, also when the bus does not answer
// within the timeout.
tw::Status status_notifier_host(std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace platform
