#!/usr/bin/env bash
# Local port forwarding of a real session beside OpenSSH's ssh -L to the same private server:
# throughput and 1-byte round trips, on loopback and through a delay relay (see
# forward_bench.cpp). No display is needed. On demand.
# Usage: bench/forward.sh [MiB] [delay ms each way]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages libbenchmark-dev libvterm-dev openssh-server openssh-client
build_bench forward_bench
# Failures are told on stderr; the program's routine progress lines are not.
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-vantle.*.info=false}"
"$build/bench/forward_bench" "${1:-1024}" "${2:-10}"
