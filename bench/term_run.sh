#!/usr/bin/env bash
# Builds the terminal benchmark in build-bench/ (optimised) and runs it: our core beside
# libvterm on the same bytes, and the memory of a full scroll-back. Extra arguments go to
# Google Benchmark (for example --benchmark_filter=core).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
for package in libbenchmark-dev libvterm-dev; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
    fi
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
flock /tmp/vantle-build.lock cmake --build "$build" --target term_bench \
    >"$build/last-term-build.log" 2>&1 || { cat "$build/last-term-build.log"; exit 1; }
"$build/bench/term_bench" "$@"
