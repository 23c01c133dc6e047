#!/usr/bin/env bash
# Load on the real vantle-server: clients that sign in, list backups, upload 100 KiB and restore
# it, in a loop, against SQLite, a private PostgreSQL cluster, and two instances sharing that
# database (see server_load.cpp). No display is needed. On demand.
# Usage: bench/server_load.sh [seconds] [clients] [server threads] [once|every]
#   once: a client signs in once and keeps its token, as the program does; every: each round.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Another build folder, e.g. one already configured with VANTLE_BUILD_BENCH=ON.
build="${VANTLE_BENCH_BUILD:-$build}"
ensure_packages libbenchmark-dev libcpp-httplib-dev libcurl4-openssl-dev libqt6sql6-sqlite \
    libqt6sql6-psql postgresql
build_bench server_load
"$build/bench/server_load" "${1:-60}" "${2:-200}" "${3:-64}" "${4:-once}"
