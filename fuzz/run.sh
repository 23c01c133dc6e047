#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for the given seconds.
# FUZZ_TARGETS picks some of them (for example FUZZ_TARGETS=sftp_packet_fuzz).
set -euo pipefail
seconds=${1:-300}
targets=${FUZZ_TARGETS:-box_replay_fuzz value_decoder_fuzz term_parser_fuzz sftp_packet_fuzz zmodem_frame_fuzz event_stream_fuzz tar_unpack_fuzz
    monitor_probe_fuzz cloud_answer_fuzz backup_merge_fuzz legacy_store_fuzz}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -gline-tables-only -O1"
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
        -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_FUZZ=ON \
        -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets >"$build/last-build.log" 2>&1 ||
    { cat "$build/last-build.log"; exit 1; }
# The undefined-behaviour checks go on after a finding unless told to stop: a finding is a crash.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for target in $targets; do
    corpus="$build/corpus-$target"
    mkdir -p "$corpus"
    # A dictionary beside a target (fuzz/<target>.dict) gives it the tokens of its input.
    dict=()
    [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
    # Seed inputs beside it (fuzz/seeds/<target>/) are read too; new finds go to the corpus.
    seeds=()
    [ -d "$root/fuzz/seeds/$target" ] && seeds=("$root/fuzz/seeds/$target")
    echo "== $target for ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -rss_limit_mb=4096 "${dict[@]}" "$corpus" \
        "${seeds[@]}" 2>&1 | tail -n 3
done
