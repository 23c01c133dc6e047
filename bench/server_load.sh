#!/usr/bin/env bash
# Load on the real vantle-server: clients that list backups, upload 100 KiB and restore it, in
# a loop, against SQLite, a private PostgreSQL cluster, and two instances sharing that database
# (see server_load.cpp for the options). No display is needed. On demand.
# Usage: bench/server_load.sh [--seconds 60] [--clients 200] [--threads 64] [--login once|every]
#                             [--idle 2000] [--slow 50] [--burst 200]
#                             [--pause-ms 0] [--setups sqlite-1,postgres-1,postgres-2]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Another build folder, e.g. one already configured with VANTLE_BUILD_BENCH=ON.
build="${VANTLE_BENCH_BUILD:-$build}"
ensure_packages libbenchmark-dev libcpp-httplib-dev libboost1.81-dev libcurl4-openssl-dev libqt6sql6-sqlite \
    libqt6sql6-psql postgresql
build_bench server_load
"$build/bench/server_load" "$@"
