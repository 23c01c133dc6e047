#!/usr/bin/env bash
# The server and client CPU of one monitored session beside the same session idle (see
# monitor_cost.cpp), under a private Xvfb. On demand.  Usage: bench/monitor_cost.sh [seconds]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages xvfb libbenchmark-dev libvterm-dev openssh-server openssh-client
build_bench monitor_cost
start_xvfb 90
"$build/bench/monitor_cost" "${1:-60}" 2>/dev/null
