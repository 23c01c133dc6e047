#!/usr/bin/env bash
# Builds the feeder benchmark in build-bench/ (optimised) and runs it: the longest event-loop
# stall while REP sequences and region scrolls are parsed, beside plain text, sliced by the
# feeder and written straight into the terminal.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
flock /tmp/vantle-cpu.lock cmake --build "$build" --target term_feed_bench \
    >"$build/last-term-feed-build.log" 2>&1 || { cat "$build/last-term-feed-build.log"; exit 1; }
"$build/bench/term_feed_bench" "$@"
