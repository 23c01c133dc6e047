#!/usr/bin/env bash
# The file browser's upload and download tasks beside OpenSSH's sftp, on loopback and through a
# delay relay, with the longest event-loop stall, and a folder of 10,000 entries listed into the
# view (see sftp_tasks_bench.cpp), under a private Xvfb. On demand.
# Usage: bench/sftp_tasks.sh [MiB] [delay ms each way] [rounds]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages xvfb libbenchmark-dev libvterm-dev openssh-server openssh-client
build_bench sftp_tasks_bench
start_xvfb 90
"$build/bench/sftp_tasks_bench" "${1:-256}" "${2:-10}" "${3:-1}" 2>/dev/null
