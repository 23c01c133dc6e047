#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (optimised) and runs them; extra arguments go to
# Google Benchmark (for example --benchmark_filter=Open).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libbenchmark-dev >/dev/null
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target box_bench >"$build/last-build.log" 2>&1 ||
    { cat "$build/last-build.log"; exit 1; }
"$build/bench/box_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
