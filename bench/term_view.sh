#!/usr/bin/env bash
# End-to-end terminal throughput: a 50 MiB file of `ls -lR` text is sent through a pty with
# `cat` into the terminal view under a private Xvfb, timed until its last byte is painted.
# Beside it, in the same run: the same `cat` through a pty whose output is read and dropped (the
# transport's own speed). The view's longest event-loop stall stands for its responsiveness.
# On demand, not part of the test run.  Usage: bench/term_view.sh [MiB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
mib=${1:-50}
for package in xvfb libbenchmark-dev libvterm-dev; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
    fi
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
flock /tmp/vantle-build.lock cmake --build "$build" --target term_view_run >/dev/null
work=$(mktemp -d)
display=:$((80 + RANDOM % 9))
Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
(ls -lR /usr 2>/dev/null || true) | head -c $((8 * 1024 * 1024)) >"$work/chunk" || true
: >"$work/data"
while [ "$(stat -c %s "$work/data")" -lt $((mib * 1024 * 1024)) ]; do
    cat "$work/chunk" >>"$work/data"
done
truncate -s $((mib * 1024 * 1024)) "$work/data"
sleep 1
export DISPLAY=$display HOME=$work XDG_RUNTIME_DIR=$work
echo "$mib MiB of ls -lR text through a pty, 120x40 cells:"
for size in 120x40 200x50; do
    echo "-- $size"
    "$build/bench/term_view_run" --raw --bench --size=$size -- cat "$work/data" 2>/dev/null
    "$build/bench/term_view_run" --bench --size=$size -- cat "$work/data" 2>/dev/null
done
