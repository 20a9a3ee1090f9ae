#!/usr/bin/env bash
# Builds everything and runs every test: first the Release build (plug-ins, tools, all suites including
# the editor's real-window check and the renderer's Slurm array check, the engine's and the DSP's suites again
# on the AVX2 and SSE2 paths);
# then the signal engine alone (no JUCE) built with clang, and cross-built for 64-bit Arm and run under
# qemu-user; then an AddressSanitizer + UndefinedBehaviorSanitizer build of our own code, running the
# engine, DSP and processor suites. Between them it builds the Debian package and checks it.
# Installs whatever is missing first.
#   ORVANE_SKIP_SANITIZERS=1 scripts/test.sh   skips the clang, Arm and sanitizer builds
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$here/build}"
asan="${ORVANE_ASAN_DIR:-$here/build-asan}"
clang="${ORVANE_CLANG_DIR:-$here/build-clang}"
arm="${ORVANE_ARM_DIR:-$here/build-aarch64}"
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

# Every instruction-set path gives the same bits: the engine's and the DSP's suites again on each
# narrower path, and the engine's output in fixed situations compared with the widest path's.
start=$(date +%s)
"$build/tools/orvane-engine-digest" "$build/digest-widest" >/dev/null
for isa in avx2 sse2; do
    ORVANE_MAX_ISA=$isa ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -L '^(dsp|engine)$'
    ORVANE_MAX_ISA=$isa "$build/tools/orvane-engine-digest" "$build/digest-$isa" >/dev/null
    for f in "$build"/digest-widest/*.f32; do
        cmp "$f" "$build/digest-$isa/$(basename "$f")"
    done
done
echo "test: the narrower paths took $(( $(date +%s) - start )) s"

# The Debian package from that build: its files, its dependencies and lintian's verdict.
start=$(date +%s)
ORVANE_BUILD_DIR="$build" "$here/scripts/package.sh" --check
echo "test: package and its check took $(( $(date +%s) - start )) s"

if [ "${ORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
    # The engine and its vector code with another compiler: the same tests, the same bits.
    start=$(date +%s)
    if [ ! -f "$clang/build.ninja" ]; then
        CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$clang" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DORVANE_ENGINE_ONLY=ON -DORVANE_WERROR=ON >/dev/null
    fi
    cmake --build "$clang"
    echo "test: clang build of the engine took $(( $(date +%s) - start )) s"
    ctest --test-dir "$clang" --output-on-failure -j "$jobs" --timeout 900

    # The engine on 64-bit Arm, run under qemu-user: the same tests, and the same bits as this
    # machine's widest path in the fixed situations. The digest runs beside the suites to use both cores.
    start=$(date +%s)
    if [ ! -f "$arm/build.ninja" ]; then
        cmake -S "$here" -B "$arm" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_ENGINE_ONLY=ON -DORVANE_WERROR=ON \
            -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" >/dev/null
    fi
    cmake --build "$arm"
    echo "test: aarch64 build of the engine took $(( $(date +%s) - start )) s"
    start=$(date +%s)
    rm -rf "$arm/digest"
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$arm/tools/orvane-engine-digest" "$arm/digest" >/dev/null &
    digest=$!
    # The feed's cost test times the emulator, not the code; it runs natively above.
    ctest --test-dir "$arm" --output-on-failure -j "$jobs" --timeout 1800 -E '^RingFeed\.PitchedFeedCost$' ||
        { wait "$digest" || true; exit 1; }
    wait "$digest"
    for f in "$build"/digest-widest/*.f32; do
        cmp "$f" "$arm/digest/$(basename "$f")"
    done
    echo "test: aarch64 suites and digest under qemu took $(( $(date +%s) - start )) s"

    start=$(date +%s)
    if [ ! -f "$asan/build.ninja" ]; then
        cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON >/dev/null
    fi
    cmake --build "$asan" --target orvane_dsp_tests orvane_loudness_tests orvane_engine_tests orvane_ring_finder_tests orvane_processor_tests orvane-render
    echo "test: sanitizer build took $(( $(date +%s) - start )) s"
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 1800 -L '^(dsp|engine|processor)$'
fi
