#!/usr/bin/env bash
# End-to-end terminal throughput: a 50 MiB file of `ls -lR` text is sent through a pty with
# `cat` into the terminal view under a private Xvfb, timed until its last byte is painted.
# Beside it, in the same run: the same `cat` through a pty whose output is read and dropped (the
# transport's own speed). The view's longest event-loop stall stands for its responsiveness.
# On demand, not part of the test run.  Usage: bench/term_view.sh [MiB]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
mib=${1:-50}
ensure_packages xvfb libbenchmark-dev libvterm-dev
build_bench term_view_run
work=$(mktemp -d)
start_xvfb 80
(ls -lR /usr 2>/dev/null || true) | head -c $((8 * 1024 * 1024)) >"$work/chunk" || true
: >"$work/data"
while [ "$(stat -c %s "$work/data")" -lt $((mib * 1024 * 1024)) ]; do
    cat "$work/chunk" >>"$work/data"
done
truncate -s $((mib * 1024 * 1024)) "$work/data"
export HOME=$work XDG_RUNTIME_DIR=$work
echo "$mib MiB of ls -lR text through a pty, 120x40 cells:"
for size in 120x40 200x50; do
    echo "-- $size"
    "$build/bench/term_view_run" --raw --bench --size=$size -- cat "$work/data" 2>/dev/null
    "$build/bench/term_view_run" --bench --size=$size -- cat "$work/data" 2>/dev/null
done
