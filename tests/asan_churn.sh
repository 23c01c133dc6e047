#!/usr/bin/env bash
# Builds the interface and SSH tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, runs the tests that close tabs, menus and connections under their own feet, and
# then opens and closes tabs during floods for the given minutes. Any report ends the run with
# its stack.
#
#   bash tests/asan_churn.sh [minutes]      # 30 by default
set -euo pipefail
minutes=${1:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" --target ui_tests ssh_tests >"$build/last-build.log" 2>&1 ||
    { tail -n 50 "$build/last-build.log"; exit 1; }

# Leaks are not what this run looks for: the toolkit's caches live until exit.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
home=$(mktemp -d -t vantle-asan.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Runs one test program into a log. A sanitizer report stops everything with its stack; a test
# that fails is shown and the run goes on.
failed=0
run() {
    local name=$1
    shift
    local log="$build/asan-$name.log"
    "$@" >"$log" 2>&1 || true # a failing test is looked at below, not fatal here
    if grep -qE 'ERROR: AddressSanitizer|runtime error:' "$log"; then
        echo "$name: SANITIZER REPORT (whole output in $log)"
        grep -E -A 60 'ERROR: AddressSanitizer|runtime error:' "$log" | head -n 120
        exit 1
    fi
    if grep -qE '^\[  FAILED' "$log" || ! grep -qE '^\[  PASSED' "$log"; then
        echo "$name: a test FAILED (whole output in $log)"
        grep -E '^\[  FAILED|Failure' -A 8 "$log" | grep -v propagateSize | head -n 60
        failed=1
    fi
    grep -E '^\[  PASSED|tab churn:' "$log" || true
}

echo "== crash tests under ASan"
run ssh "$build/tests/ssh/ssh_tests" --gtest_filter='SshLimits.*'
run ui "$build/tests/ui/ui_tests" \
    --gtest_filter='Workspace.*:TermSessionConnect.*:TermSession.*:TabChurn.*:Zmodem*'

echo "== tabs closed during floods for $minutes minutes under ASan"
VANTLE_CHURN_SECONDS=$((minutes * 60)) run churn "$build/tests/ui/ui_tests" --gtest_filter='TabChurn.*'
[ "$failed" -eq 0 ] || { echo "asan churn: no sanitizer report, but a test failed"; exit 1; }
echo "asan churn: no sanitizer report, every test passed"
