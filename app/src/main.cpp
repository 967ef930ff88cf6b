#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "main/args.h"
#include "main/roles.h"
#include "main/run.h"
#include "platform/allocator_tuning.h"
#include "platform/process_args.h"
#include "tw_api/client/environment.h"

int main(int argc, char** argv) {
  // libcurl would write every TLS secret to the file this names. The environment is changed
  // here, before any thread starts and before libcurl is set up.
  tw_api::client::drop_key_log_variable();
#if defined(_WIN32)
  // The lines printed end in "\n" as written, which the C runtime's text mode would turn
  // into "\r\n". A windowed program has streams only when its caller redirected them.
  for (FILE* stream : {stdout, stderr})
    if (_fileno(stream) >= 0) _setmode(_fileno(stream), _O_BINARY);
#endif
  // UTF-8 on every system (Windows: from the UTF-16 command line, not the ANSI code page).
  std::vector<std::string> args = platform::process_arguments(argc, argv);
  // The privileged roles run the packet engine, whose bursts of connections must leave no
  // memory behind; the allocator's settings are fixed before any thread starts.
  const auto role = tarnwell::main::role_of(args);
  if (role == tarnwell::main::Role::Helper || role == tarnwell::main::Role::Service) {
    platform::tune_allocator_for_bursts(argv);
  }
  return tarnwell::main::run(args, tarnwell::main::default_role_bodies());
}
