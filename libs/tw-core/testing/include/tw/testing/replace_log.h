#pragma once
// Tests only: the process's logger taken over by a test's sink.

#include <memory>

#include "tw/log.h"

namespace tw::log {

// Sends every record up to `max_level` to `sink` from now on, whatever sink the test had
// put in before (that one is kept alive: another thread may still be writing to it). The
// first call installs the process's logger; one installed before by anything else is a
// fault of the test and ends the process.
void replace_for_tests(std::unique_ptr<Sink> sink, Level max_level);

}  // namespace tw::log
