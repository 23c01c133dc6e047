#!/usr/bin/env bash
# Resident memory of the idle host list, one connected tab, that tab before and 10 s after a flood
# (1 MB of random bytes and repeated characters), and five tabs, in one run (see tab_memory.cpp),
# under a private Xvfb. On demand.  Usage: bench/tab_memory.sh [settle seconds]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages xvfb libbenchmark-dev libvterm-dev openssh-server openssh-client
build_bench tab_memory
start_xvfb 80
unset DBUS_SESSION_BUS_ADDRESS
"$build/bench/tab_memory" "${1:-3}" 2>/dev/null
