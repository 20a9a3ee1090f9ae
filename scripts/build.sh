#!/usr/bin/env bash
# Configures and builds Orvane (Release) into build/ after making sure everything it needs is installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
export CCACHE_BASEDIR="$here"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
fi
cmake --build "$build" -- ${ORVANE_BUILD_TARGETS:-}
