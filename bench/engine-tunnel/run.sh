#!/bin/sh
# Builds the tunnel benchmark (preset bench) and runs it; needs root and iperf3.
# Usage: bench/engine-tunnel/run.sh [seconds-per-iperf3-run] [idle-flows (at most ~510)] [full|memory|uploads|busy]
set -eu
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build build/bench --target tw-engine-tunnel-bench
exec build/bench/bench/engine-tunnel/tw-engine-tunnel-bench "${1:-5}" "${2:-500}" "${3:-full}"
