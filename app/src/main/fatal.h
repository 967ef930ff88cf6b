#pragma once
// The crash report of the GUI process: a panic hook and a message box naming the log.

#include <string_view>

#include "platform/message_box.h"

namespace tarnwell::main {

// Logs `message` at ERROR, flushes the log, then shows
// "Tarnwell 0.4.21 <message>\n\nLog: <GUI log path>" and returns when it is closed.
void fatal_report(std::string_view message, platform::MessageBox& box = platform::system_message_box());

// The body of the panic hook on the panicking thread: logs "panic on thread {}: {}" and,
// on the main thread, shows the fatal report "crashed: {}".
void panic_hook(std::string_view location_and_message,
                platform::MessageBox& box = platform::system_message_box());

// Installs panic_hook as the process's terminate handler (an uncaught exception or an
// explicit panic), keeping the handler that was installed before and calling it after.
void install_panic_hook();

// Raises a panic on the calling thread: a broken invariant the process cannot survive.
[[noreturn]] void panic(std::string_view location_and_message);

}  // namespace tarnwell::main
