#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Orvane:
# system packages from apt, and the JUCE 8 sources from Debian's own source package.
# Safe to run again: it only does what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${ORVANE_CACHE:-$here/.cache}"

packages=(
    build-essential clang-14 cmake ninja-build pkg-config ccache dpkg-dev xz-utils
    libasound2-dev libcurl4-gnutls-dev libfontconfig1-dev libfreetype-dev libjpeg-dev libpng-dev zlib1g-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libflac-dev libvorbis-dev libogg-dev libebur128-dev libexpat1-dev libsndfile1-dev libutf8proc-dev
    libjack-jackd2-dev
    rapidjson-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-apps x11-utils libxtst6 imagemagick sox python3
    lv2file jackd2
    lintian desktop-file-utils
    g++-aarch64-linux-gnu qemu-user googletest
    slurmctld slurmd slurm-client munge
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$here/scripts/fetch-juce.sh" "$cache"
