#include <string>
#include <vector>

#include "main/roles.h"
#include "main/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarnwell::main::run(args, tarnwell::main::default_role_bodies());
}
