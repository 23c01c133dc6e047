#!/usr/bin/env bash
# End-to-end terminal throughput over SSH (see term_ssh_bench.cpp) under a private Xvfb, once
# plain and once with the highlight rules on. On demand.  Usage: bench/term_ssh.sh [MiB]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages xvfb libbenchmark-dev libvterm-dev openssh-server openssh-client
build_bench term_ssh_bench
start_xvfb 70
"$build/bench/term_ssh_bench" "${1:-50}" 2>/dev/null
"$build/bench/term_ssh_bench" "${1:-50}" --highlight 2>/dev/null
