#include <cstdio>
#include <cstring>

#include "tw/log.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("tarnwell 0.4.21\n", stdout);
    return 0;
  }
  tw::log::install(std::make_unique<tw::log::StderrSink>(), tw::log::level_from_environment());
  TW_ERROR("tarnwell", "this build has no window or tunnel roles yet");
  std::fputs("Error: this build has no window or tunnel roles yet\n", stderr);
  return 1;
}
