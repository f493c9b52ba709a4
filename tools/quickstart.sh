#!/usr/bin/env bash
# The two Quick start commands of the README:
#   tools/quickstart.sh run    installs what is missing, builds, converts the built-in sample input
#   tools/quickstart.sh test   installs what is missing, builds both configurations, runs every test,
#                              the damaged-file run and a short fuzzing
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-run}

bash tools/install-deps.sh

# A compiler cache, where the machine has one, makes a rebuild of an unchanged tree take seconds.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

build() {   # build <dir> <cmake args...>
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir"
}

case "$mode" in
run)
    build build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    bash tools/demo.sh "$root/build/release"
    ;;
test)
    # Testing is switched on explicitly: a configure by "run" before this caches it off.
    build build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
    ctest --test-dir build/release --output-on-failure --no-tests=error -j2
    # Debug with AddressSanitizer and UndefinedBehaviorSanitizer, the desktop included: nothing may
    # crash or leak.
    build build/asan -DCMAKE_BUILD_TYPE=Debug -DENABLE_ASAN=ON -DPIXELVANE_DESKTOP=ON -DBUILD_TESTING=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
        ctest --test-dir build/asan --output-on-failure --no-tests=error -j2
    # Damaged RAW files through the console (ten runs with --keep-damaged compared byte for byte),
    # then a short fuzzing of every reader of untrusted bytes.
    CORRUPTION_KEEP_RUNS=10 bash tools/corruption-run.sh build/release
    bash tools/fuzz-smoke.sh 30
    ;;
*)
    echo "usage: tools/quickstart.sh run|test" >&2
    exit 2
    ;;
esac
