#!/usr/bin/env bash
# Builds everything and runs every test: first the Release build (plug-ins, tools, all suites including
# the editor's real-window check), then an AddressSanitizer + UndefinedBehaviorSanitizer build of our
# own code, running the processor and DSP suites. Installs whatever is missing first.
#   ORVANE_SKIP_SANITIZERS=1 scripts/test.sh   skips the second build
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$here/build}"
asan="${ORVANE_ASAN_DIR:-$here/build-asan}"
jobs="$(nproc)"
export CCACHE_BASEDIR="$here"

"$here/scripts/setup.sh"

start=$(date +%s)
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON >/dev/null
fi
cmake --build "$build"
echo "test: release build took $(( $(date +%s) - start )) s"

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900

if [ "${ORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
    start=$(date +%s)
    if [ ! -f "$asan/build.ninja" ]; then
        cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON >/dev/null
    fi
    cmake --build "$asan" --target orvane_dsp_tests orvane_processor_tests orvane-render
    echo "test: sanitizer build took $(( $(date +%s) - start )) s"
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 1800 -L '^(dsp|processor)$'
fi
