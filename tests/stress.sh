#!/usr/bin/env bash
# Runs chosen tests many times, two at once, with a busy process beside them, and lists every test
# that ever failed with its output. It shows races that a quiet machine hides: a test that fails one
# time in twenty turns up here long before it turns CI red.
#
#   bash tests/stress.sh [rounds] [regex]     # e.g. bash tests/stress.sh 20 'Ssh|TermSession|Zmodem|TermView'
#
# The build in build/ is used as it is (bash scripts/setup.sh test builds it). Outputs stay in a
# temporary folder whose path is printed at the end.
set -uo pipefail

rounds=${1:-20}
regex=${2:-.}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
[ -f "$build/CTestTestfile.cmake" ] || { echo "no build in $build: run bash scripts/setup.sh test" >&2; exit 2; }
out=$(mktemp -d -t vantle-stress.XXXXXX)
# A test that crashes leaves a core beside it (in its folder under build/), to be read with gdb;
# the end of the run lists the ones this run made.
ulimit -c unlimited 2>/dev/null || true
touch "$out/.start"

# One core kept busy the whole time, ended by its process id however the script ends.
hog=""
start_hog() { ( while :; do :; done ) & hog=$!; }
stop_hog() { [ -n "$hog" ] && kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null; hog=""; }
trap stop_hog EXIT
trap 'stop_hog; exit 130' INT TERM
start_hog

declare -A failures=()
declare -A notrun=()
total=0
for ((round = 1; round <= rounds; round++)); do
    log="$out/round-$round.log"
    (cd "$build" && timeout --foreground 3600 ctest -R "$regex" -j 2 --timeout 600 --output-on-failure) >"$log" 2>&1
    ran=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | awk '{print $NF}')
    [ -n "$ran" ] || ran=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | awk '{print $NF}')
    total=$((total + ${ran:-0}))
    # "name (Failed)", "name (Timeout)", "name (Not Run)": a test that did not run at all is no
    # failure of its own (the build in build/ changed under the run) and is counted apart.
    failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - ([^ ]+) \((.*)\).*/\1 \2/')
    if [ -n "$failed" ]; then
        while read -r name reason; do
            if [ "$reason" = "Not Run" ]; then
                notrun[$name]=$(( ${notrun[$name]:-0} + 1 ))
                echo "round $round: NOT RUN $name (was build/ rebuilt during the run?)"
                continue
            fi
            failures[$name]=$(( ${failures[$name]:-0} + 1 ))
            echo "round $round: FAILED ($reason) $name (output in $log)"
        done <<<"$failed"
    else
        echo "round $round: ${ran:-0} tests, all passed"
    fi
done
stop_hog

echo
cores=$(find "$build" -type f \( -name core -o -name 'core.[0-9]*' \) -newer "$out/.start" 2>/dev/null)
[ -n "$cores" ] && { echo "stress: core dumps of this run:"; echo "$cores" | sed 's/^/  /'; }
if [ ${#notrun[@]} -gt 0 ]; then
    echo "stress: tests that did not run (not counted as failures; rebuild nothing while this runs):"
    for name in "${!notrun[@]}"; do echo "  $name: ${notrun[$name]} of $rounds"; done
fi
if [ ${#failures[@]} -eq 0 ]; then
    echo "stress: $rounds rounds of '$regex' ($total test runs) with a busy core beside them: no failure"
    echo "$total passed, 0 failed"
    exit 0
fi
echo "stress: tests that failed in $rounds rounds of '$regex' (outputs in $out):"
for name in "${!failures[@]}"; do
    echo "  $name: ${failures[$name]} of $rounds"
    grep -l -- "$name" "$out"/round-*.log | head -n 1 | while read -r f; do
        awk -v n="$name" 'index($0, n) && /Test +#/ {p=1} p {print "    " $0} p && /Test +#/ && !index($0, n) {exit}' "$f" | head -n 80
    done
done
exit 1
