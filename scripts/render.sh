#!/usr/bin/env bash
# The main job: render a vocal through Orvane. With no input file, the built-in demo vocal is rendered.
#   scripts/render.sh [orvane-render options] [INPUT [OUTPUT]]
#   scripts/render.sh [orvane-render options] --out-dir DIR INPUT...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORVANE_BUILD_TARGETS="orvane-render" "$here/scripts/build.sh" >&2
exec "${ORVANE_BUILD_DIR:-$here/build}/tools/orvane-render" "$@"
