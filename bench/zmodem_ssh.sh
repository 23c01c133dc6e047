#!/usr/bin/env bash
# ZMODEM through a real SSH session (sz down, rz up) beside OpenSSH's scp, under a private Xvfb
# (see zmodem_ssh_bench.cpp). On demand.  Usage: bench/zmodem_ssh.sh [MiB] [rounds]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages xvfb libbenchmark-dev libvterm-dev openssh-server openssh-client lrzsz
build_bench zmodem_ssh_bench
start_xvfb 80
"$build/bench/zmodem_ssh_bench" "${1:-50}" "${2:-3}" 2>/dev/null
