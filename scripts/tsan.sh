#!/usr/bin/env bash
# ThreadSanitizer over the hand-offs between threads. The whole build is instrumented, JUCE included, so
# its locks and atomics are seen; then the processor suite (saves, restores and Relearns against running
# blocks) and the host suite (the built VST3 and LV2 loaded, run, saved, restored and closed beside the
# plug-in's own message thread, with audio on another thread) run under it. Any report fails the run.
# Not part of scripts/test.sh: it compiles JUCE anew, twice (the plug-in's copy and the host's).
#   scripts/tsan.sh [gtest filter for both suites]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_TSAN_DIR:-$here/build-tsan}"
filter="${1:-*}"
export CCACHE_BASEDIR="$here"

"$here/scripts/setup.sh"

start=$(date +%s)
if [ ! -f "$build/build.ninja" ]; then
    flags=-fsanitize=thread
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags -DCMAKE_EXE_LINKER_FLAGS=$flags \
        -DCMAKE_SHARED_LINKER_FLAGS=$flags -DCMAKE_MODULE_LINKER_FLAGS=$flags >/dev/null
fi
cmake --build "$build" --target orvane_processor_tests orvane_host_tests
echo "tsan: build took $(( $(date +%s) - start )) s"

export ORVANE_TEST=1 # as ctest runs them
options="halt_on_error=0 second_deadlock_stack=1 history_size=4 suppressions=$here/scripts/tsan.supp"
# JUCE 8's MessageManagerLock, taken on the thread that already has the message manager, returns without
# marking itself acquired and so never releases its own entry mutex: it is destroyed locked. Glibc then
# refuses the destroy and nothing else changes (the mutex is the lock object's own, held by this thread
# alone), but the sanitizer counts each as a lock still held, and after 64 its lock-order checker stops
# the program. JUCE's VST3 code does this for every instance made on the message thread, so the host
# suite runs without those two checks.
host_options="$options report_destroy_locked=0 detect_deadlocks=0"
# The sanitizer wants its fixed memory layout; on kernels with wider address randomisation it stops at
# start with "unexpected memory mapping", so the suites run without randomisation.
run() { setarch "$(uname -m)" -R "$@"; }
# The host suite also starts lv2file, which is not instrumented: loading the instrumented plug-in into it
# fails for want of static TLS ("cannot allocate memory in static TLS block") unless the sanitizer's
# runtime is there from the start. Preloaded, it would reach the Xvfb the suite starts for itself too,
# so the display is started here, without it.
tsan_runtime="$(ldd "$build/tests/host/orvane_host_tests" | awk '/libtsan/ { print $3 }')"
xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
    . "$here/scripts/private-display.sh"
    start_private_display 120 220 /dev/null || { echo "tsan: could not start Xvfb" >&2; exit 1; }
    export DISPLAY="$display"
fi

status=0
start=$(date +%s)
TSAN_OPTIONS="$options" run "$build/tests/orvane_processor_tests" --gtest_filter="$filter" || status=1
TSAN_OPTIONS="$host_options" LD_PRELOAD="$tsan_runtime" run "$build/tests/host/orvane_host_tests" --gtest_filter="$filter" || status=1
echo "tsan: the suites took $(( $(date +%s) - start )) s"
exit $status
