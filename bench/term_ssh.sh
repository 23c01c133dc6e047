#!/usr/bin/env bash
# End-to-end terminal throughput over SSH (see term_ssh_bench.cpp) under a private Xvfb, once
# plain and once with the highlight rules on. On demand.  Usage: bench/term_ssh.sh [MiB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
for package in xvfb libbenchmark-dev libvterm-dev openssh-server openssh-client; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
    fi
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
flock /tmp/vantle-build.lock cmake --build "$build" --target term_ssh_bench >/dev/null
display=:$((70 + RANDOM % 9))
Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display "$build/bench/term_ssh_bench" "${1:-50}" 2>/dev/null
DISPLAY=$display "$build/bench/term_ssh_bench" "${1:-50}" --highlight 2>/dev/null
