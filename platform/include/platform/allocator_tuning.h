#pragma once
// The C library allocator's settings for the privileged process, which runs the packet
// engine: bursts of hundreds of connections come and go, and the memory they freed has to
// go back to the system afterwards.
//
// On glibc the per-thread caches keep up to seven freed blocks of every small size on each
// worker thread; after a burst those blocks stay in use from the allocator's view and hold
// on to pages that are otherwise free, which malloc_trim cannot return (about 1.5 MiB after
// 500 connections). And glibc raises its threshold for blocks in a mapping of their own
// each time such a block is freed (up to 32 MiB), so later large blocks, a client's line
// of up to 16 MiB among them, come from a worker thread's heap, whose free top stays
// resident and which malloc_trim does not return: 40 refused over-long lines kept 70 MiB.
// A fixed threshold of 1 MiB gives every such block its own mapping, returned when freed.
// Both can only be set by the GLIBC_TUNABLES setting, which glibc reads when the process
// starts, so the process executes itself again once, with the same pid, arguments and
// descriptors. Elsewhere it does nothing.

namespace platform {

// The settings the privileged process runs with, as GLIBC_TUNABLES has them on Linux (the
// cache off, the fixed threshold); one that the environment sets already keeps its value.
const char* burst_allocator_tunable();

// Call first thing in main(), before any thread starts. Returns at once when the setting is
// already in effect (or the platform needs none), the process named after the last part of
// argv[0] again; otherwise it does not return, unless the re-execution failed, in which case
// the process goes on with the default settings.
void tune_allocator_for_bursts(char** argv);

}  // namespace platform
