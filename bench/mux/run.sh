#!/bin/sh
# Builds the UDP tunnel benchmark (preset bench) and runs it; needs root.
# Usage: bench/mux/run.sh [seconds-per-run] [payload-bytes]
set -eu
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build build/bench --target tw-udp-tunnel-bench
exec build/bench/bench/mux/tw-udp-tunnel-bench "${1:-3}" "${2:-100}"
