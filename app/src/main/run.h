#pragma once
// The process entry: picks the role from the first argument, sets up its log, runs it and
// turns its result into the exit status.

#include "main/args.h"
#include "main/roles.h"
#include "platform/message_box.h"

namespace tarnwell::main {

int run(Args args, const RoleBodies& bodies, platform::MessageBox& box = platform::system_message_box());

// "Error: " and the full report: the text, then a blank line, "Caused by:" and each cause.
std::string error_report_for_stderr(const tw::Error& error);

}  // namespace tarnwell::main
