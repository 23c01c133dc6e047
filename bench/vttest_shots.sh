#!/usr/bin/env bash
# Runs vttest inside the terminal view under a private Xvfb and saves screenshots of its
# cursor-movement, screen-feature, character-set and colour screens into the folder given
# (default /tmp/vttest-shots). On demand, not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-/tmp/vttest-shots}
build="$root/build-bench"
mkdir -p "$out"
for package in vttest xvfb libbenchmark-dev libvterm-dev; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
    fi
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
flock /tmp/vantle-build.lock cmake --build "$build" --target term_view_run >/dev/null
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1400x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
home=$(mktemp -d)
run() { # name, then --send/--shot options for one vttest menu
    local name=$1
    shift
    DISPLAY=$display HOME=$home XDG_RUNTIME_DIR=$home timeout 120 \
        "$build/bench/term_view_run" --size=80x24 --font-size=15 "$@" -- vttest >/dev/null 2>&1 ||
        true
    echo "$name done"
}
# Each vttest screen waits for Return; a shot is taken before each Return.
shots() { # prefix, first delay, count
    local prefix=$1 at=$2 count=$3 args=()
    for i in $(seq 1 "$count"); do
        args+=("--shot=$at:$out/$prefix-$i.png" "--send=$((at + 200)):\r")
        at=$((at + 700))
    done
    args+=("--quit=$((at + 500))")
    printf '%s\n' "${args[@]}"
}
mapfile -t a < <(shots cursor 1500 6)
run cursor --send=800:1\\r "${a[@]}"
mapfile -t a < <(shots screen 1500 14)
run screen --send=800:2\\r "${a[@]}"
mapfile -t a < <(shots charset 1500 1)
run charset --send=800:3\\r "${a[@]}"
mapfile -t a < <(shots colour 2100 1)
run colour --send=800:11\\r --send=1400:6\\r --send=1800:2\\r "${a[@]}"
mapfile -t a < <(shots bce 2100 3)
run bce --send=800:11\\r --send=1400:6\\r --send=1800:4\\r "${a[@]}"
mapfile -t a < <(shots sgr 2100 3)
run sgr --send=800:11\\r --send=1400:6\\r --send=1800:9\\r "${a[@]}"
echo "screenshots in $out"
