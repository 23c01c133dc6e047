#!/usr/bin/env bash
# Runs vttest inside the terminal view under a private Xvfb and saves screenshots of its
# cursor-movement, screen-feature, character-set and colour screens into the folder given
# (default /tmp/vttest-shots). On demand, not part of the test run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
out=${1:-/tmp/vttest-shots}
mkdir -p "$out"
ensure_packages vttest xvfb libbenchmark-dev libvterm-dev
build_bench term_view_run
work=$(mktemp -d)
start_xvfb 90
home=$work
run() { # name, then --send/--shot options for one vttest menu
    local name=$1
    shift
    HOME=$home XDG_RUNTIME_DIR=$home timeout 120 \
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
