# Shared by the benchmark scripts: the Debian packages they need, the optimised build in
# build-bench/, and a private Xvfb. Sourced, not run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

# ensure_packages PACKAGE...: installs the ones that are missing.
ensure_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
        fi
    done
}

# build_bench TARGET...: configures build-bench/ once and builds the targets under the build lock.
build_bench() {
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_BENCH=ON >/dev/null
    fi
    flock /tmp/vantle-build.lock cmake --build "$build" --target "$@" >/dev/null
}

# start_xvfb BASE: starts Xvfb on a display near BASE, exports DISPLAY, stops it on exit.
start_xvfb() {
    display=:$(($1 + RANDOM % 9))
    Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true; [ -n "${work:-}" ] && rm -rf "$work"' EXIT
    export DISPLAY=$display
    sleep 1
}
