#!/usr/bin/env bash
# Fetches Debian's juce source package (trixie), checks it against pinned hashes and unpacks it
# with Debian's patches, which make JUCE use the system's image, compression and codec libraries.
# Then Orvane's own small fixes to JUCE (scripts/juce-patches/*.patch, in name order) go on top.
# The machine's apt configuration is left alone: a throw-away source list and state directory are used,
# with the mirror taken from the machine's own Debian sources.
#
# Safe to run again: the verified source package is kept in the cache, and the tree is unpacked anew
# only when the set of our patches has changed since it was made.
set -euo pipefail

mkdir -p "$1"
cache="$(cd "$1" && pwd)" # absolute: dpkg-source runs from the sources folder
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="8.0.6+ds-2"
orig="juce_8.0.6+ds.orig.tar.xz"
orig_sha256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
debian="juce_8.0.6+ds-2.debian.tar.xz"
debian_sha256="98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1"
dest="$cache/juce-$version"
sources="$cache/juce-source-$version"
patches=("$here"/scripts/juce-patches/*.patch)
[ -e "${patches[0]}" ] || patches=()

patch_stamp() {
    { echo "$version"; [ ${#patches[@]} -eq 0 ] || cat "${patches[@]}"; } | sha256sum | cut -d' ' -f1
}
wanted="$(patch_stamp)"

[ -f "$dest/.unpacked" ] && [ "$(cat "$dest/.unpacked")" = "$wanted" ] && exit 0

check() {
    local got
    got=$(sha256sum "$sources/$1" | cut -d' ' -f1)
    [ "$got" = "$2" ]
}

if ! { [ -f "$sources/juce_$version.dsc" ] && check "$orig" "$orig_sha256" && check "$debian" "$debian_sha256"; } 2>/dev/null; then
    mirror=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        mirror=$(awk '/^URIs:/{for (i = 2; i <= NF; i++) if ($i ~ /debian\/?$/) { print $i; exit }}' "$f")
        [ -n "$mirror" ] && break
    done
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror=$(awk '$1 == "deb" && $2 ~ /debian\/?$/ { print $2; exit }' /etc/apt/sources.list)
    fi
    if [ -z "$mirror" ]; then
        echo "fetch-juce: no Debian mirror found in the apt sources" >&2
        exit 1
    fi

    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/dl"
    echo "deb-src $mirror trixie main" > "$work/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
              -o "Dir::State=$work/state" -o "Dir::Cache=$work/cache" -o "Debug::NoLocking=1"
              -o "APT::Sandbox::User=root")

    echo "fetch-juce: downloading juce $version"
    apt-get "${apt_opts[@]}" -qq update
    ( cd "$work/dl" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$version" )

    rm -rf "$sources"
    mkdir -p "$sources"
    cp "$work/dl/juce_$version.dsc" "$work/dl/$orig" "$work/dl/$debian" "$sources/"
    for pair in "$orig $orig_sha256" "$debian $debian_sha256"; do
        set -- $pair
        if ! check "$1" "$2"; then
            echo "fetch-juce: checksum mismatch for $1" >&2
            rm -rf "$sources"
            exit 1
        fi
    done
fi

rm -rf "$dest"
( cd "$sources" && dpkg-source --no-check -x "juce_$version.dsc" "$dest" >/dev/null )
for p in "${patches[@]}"; do
    echo "fetch-juce: applying $(basename "$p")"
    patch -d "$dest" -p1 --forward --quiet < "$p"
done
echo "$wanted" > "$dest/.unpacked"
echo "fetch-juce: unpacked into $dest"
