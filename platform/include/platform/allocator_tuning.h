#pragma once
// The C library allocator's settings for the privileged process, which runs the packet
// engine: bursts of hundreds of connections come and go, and the memory they freed has to
// go back to the system afterwards.
//
// On glibc the per-thread caches keep up to seven freed blocks of every small size on each
// worker thread; after a burst those blocks stay in use from the allocator's view and hold
// on to pages that are otherwise free, which malloc_trim cannot return (about 1.5 MiB after
// 500 connections). The caches can only be turned off by the GLIBC_TUNABLES setting, which
// glibc reads when the process starts, so the process executes itself again once, with the
// same pid, arguments and descriptors. Elsewhere it does nothing.

namespace platform {

// The setting the privileged process runs with ("glibc.malloc.tcache_count=0" on Linux).
const char* burst_allocator_tunable();

// Call first thing in main(), before any thread starts. Returns at once when the setting is
// already in effect (or the platform needs none), the process named after the last part of
// argv[0] again; otherwise it does not return, unless the re-execution failed, in which case
// the process goes on with the default settings.
void tune_allocator_for_bursts(char** argv);

}  // namespace platform
