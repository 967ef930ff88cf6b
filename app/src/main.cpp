#include <string>
#include <vector>

#include "main/args.h"
#include "main/roles.h"
#include "main/run.h"
#include "platform/allocator_tuning.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The privileged roles run the packet engine, whose bursts of connections must leave no
  // memory behind; the allocator's settings are fixed before any thread starts.
  const auto role = tarnwell::main::role_of(args);
  if (role == tarnwell::main::Role::Helper || role == tarnwell::main::Role::Service) {
    platform::tune_allocator_for_bursts(argv);
  }
  return tarnwell::main::run(args, tarnwell::main::default_role_bodies());
}
