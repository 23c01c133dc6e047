#!/usr/bin/env bash
# Start-up time (process start to window mapped, seen by an X11 watcher) and idle resident
# memory of the program, beside an empty Qt window as the toolkit's floor, under Xvfb.
# Usage: bash bench/startup.sh [runs]
set -euo pipefail
runs=${1:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
for p in xvfb libx11-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF \
        -DVANTLE_BUILD_BENCH=ON >/dev/null
fi
flock /tmp/vantle-build.lock cmake --build "$build" --target vantlepro qt_window_floor \
    >"$build/last-build.log" 2>&1 || { cat "$build/last-build.log"; exit 1; }
cc -O2 -o "$build/x11_map_watch" "$root/bench/x11_map_watch.c" -lX11

work=$(mktemp -d)
display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=$display HOME=$work XDG_RUNTIME_DIR=$work
unset DBUS_SESSION_BUS_ADDRESS

measure() { # name program
    local total=0 rss=0 line pid ms
    for _ in $(seq "$runs"); do
        line=$("$build/x11_map_watch" "$1" "$2" 2>/dev/null | tail -n 1)
        pid=${line%% *}
        ms=${line##* }
        sleep 2
        rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
        kill "$pid"
        # Not our child: wait until it is gone.
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        total=$(echo "$total + $ms" | bc)
        echo "  $1: shown after ${ms} ms, idle RSS $((rss / 1024)) MiB"
    done
    echo "  $1: mean $(echo "scale=1; $total / $runs" | bc) ms"
}
# The first run also creates the data folder and stores the default settings.
measure "Vantle-Pro" "$build/src/app/vantlepro"
measure "Qt-Floor" "$build/bench/qt_window_floor"
