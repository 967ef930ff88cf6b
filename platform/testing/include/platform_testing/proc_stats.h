#pragma once
// Counters the kernel keeps under /proc, for tests and benchmarks that measure a process or
// a namespace.

#include <sys/types.h>

#include <string_view>

namespace platform_testing {

// A field of /proc/<pid>/status in KiB: "VmRSS:" (all resident memory) or "RssAnon:" (its
// anonymous part). pid 0: this process. -1 when it cannot be read.
long status_kib(std::string_view field, pid_t pid = 0);

// A TCP counter of /proc/net/snmp ("OutSegs", "RetransSegs") in the namespace of the
// calling thread; -1 when it cannot be read.
long long tcp_counter(std::string_view name);

}  // namespace platform_testing
