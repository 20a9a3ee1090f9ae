#!/usr/bin/env bash
# Fetches Debian's juce source package (trixie), checks it against pinned hashes and unpacks it
# with Debian's patches, which make JUCE use the system's image, compression and codec libraries.
# The machine's apt configuration is left alone: a throw-away source list and state directory are used,
# with the mirror taken from the machine's own Debian sources.
set -euo pipefail

cache="$1"
version="8.0.6+ds-2"
orig="juce_8.0.6+ds.orig.tar.xz"
orig_sha256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
debian="juce_8.0.6+ds-2.debian.tar.xz"
debian_sha256="98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1"
dest="$cache/juce-$version"

[ -f "$dest/.unpacked" ] && exit 0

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

check() {
    local got
    got=$(sha256sum "$work/dl/$1" | cut -d' ' -f1)
    if [ "$got" != "$2" ]; then
        echo "fetch-juce: checksum mismatch for $1 (got $got)" >&2
        exit 1
    fi
}
check "$orig" "$orig_sha256"
check "$debian" "$debian_sha256"

mkdir -p "$cache"
rm -rf "$dest"
( cd "$work/dl" && dpkg-source --no-check -x "juce_$version.dsc" "$dest" >/dev/null )
touch "$dest/.unpacked"
echo "fetch-juce: unpacked into $dest"
