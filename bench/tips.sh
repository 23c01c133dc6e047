#!/usr/bin/env bash
# Filtering the command-tips dictionary per key press, beside a bare prefix scan. On demand.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages libbenchmark-dev
build_bench tips_bench
"$build/bench/tips_bench" "$@"
