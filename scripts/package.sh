#!/usr/bin/env bash
# Builds the Debian package from the Release build: build/orvane_VERSION-REVISION_ARCH.deb, holding what
# `cmake --install` puts under /usr, with dependencies computed from the binaries (dpkg-shlibdeps).
#   scripts/package.sh           build (or bring up to date) and package
#   scripts/package.sh --check   and check the package: its file list against packaging/debian/contents,
#                                its dependencies against the libraries the binaries need, lintian's verdict
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${ORVANE_BUILD_DIR:-$here/build}")" # absolute: the packaging steps change folder
debian="$here/packaging/debian"
check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "package: unknown option '$1'" >&2; exit 2 ;;
esac
umask 022

# The package's version is the changelog's; its upstream part must be the project's.
version="$(sed -n '1s/^orvane (\([^)]*\)).*/\1/p' "$debian/changelog")"
project_version="$(sed -n 's/^project(Orvane VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
if [ "${version%-*}" != "$project_version" ]; then
    echo "package: packaging/debian/changelog is at $version, the project at $project_version" >&2
    exit 1
fi
arch="$(dpkg --print-architecture)"
deb="$build/orvane_${version}_${arch}.deb"

# Only what is installed needs to be up to date.
targets=(Orvane_LV2 Orvane_VST3 Orvane_Standalone orvane-render)
if [ -f "$build/build.ninja" ]; then
    CCACHE_BASEDIR="$here" cmake --build "$build" --target "${targets[@]}" >/dev/null
else
    ORVANE_BUILD_TARGETS="${targets[*]}" "$here/scripts/build.sh"
fi

work="$build/package"
root="$work/root"
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$work/debian"
env -u ORVANE_LV2_DIR -u ORVANE_VST3_DIR DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

# Debian's layout: binaries without symbols, compressed manual pages, the copyright and changelog.
elves=()
while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
        elves+=("$f")
    fi
done < <(find "$root/usr" -type f -print0)
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
doc="$root/usr/share/doc/orvane"
{
    cat "$debian/copyright"
    # The licence's text as a paragraph of the copyright file: lines indented, blank lines as " .".
    fmt -s -w 78 "$here/LICENSE" | sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /'
} > "$doc/copyright"
gzip -9n < "$debian/changelog" > "$doc/changelog.Debian.gz"

# dpkg-shlibdeps reads the package's name from a control file beside the tree.
printf 'Source: orvane\n\nPackage: orvane\nArchitecture: any\n' > "$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps -O -e "${elves[@]}" 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')"
if [ -z "$depends" ]; then
    cat "$work/shlibdeps.log" >&2
    echo "package: dpkg-shlibdeps found no dependencies" >&2
    exit 1
fi
# JUCE opens the X11 libraries with dlopen when a window is first shown, so no binary names them:
# their packages are added from the versions their own shlibs files give.
runtime_x11=(libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxrender1)
for p in "${runtime_x11[@]}"; do
    entry="$(awk '!/^udeb:/ { $1 = $2 = ""; sub(/^ +/, ""); print; exit }' /var/lib/dpkg/info/"$p":*.shlibs 2>/dev/null)"
    case "$entry" in *"("*) ;; *) entry="$p (>= $(dpkg-query -W -f='${Version}' "$p"))" ;; esac
    depends="$depends, $entry"
done
size="$(du -sk --apparent-size "$root/usr" | cut -f1)"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" \
    "$debian/control" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"

rm -f "$deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "package: $deb ($(du -h "$deb" | cut -f1))"

[ "$check" = 1 ] || exit 0

failed=0

# 1. Exactly the expected files.
if ! diff -u "$debian/contents" <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | LC_ALL=C sort) \
    > "$work/contents.diff"; then
    echo "package: the package's files differ from packaging/debian/contents:" >&2
    cat "$work/contents.diff" >&2
    failed=1
fi

# 2. Depends names the package of every library a binary needs, each with a lowest version, and nothing
#    else (no development package, nothing the binaries do not load; the X11 libraries JUCE opens
#    at run time count as loaded).
needed_packages="$( {
    for f in "${elves[@]}"; do objdump -p "$f" | awk '$1 == "NEEDED" { print $2 }'; done | sort -u |
    while read -r soname; do
        path="$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64|x32|aarch64|64bit/ { print $NF; exit }')"
        [ -n "$path" ] || path="$(ldconfig -p | awk -v s="$soname" '$1 == s { print $NF; exit }')"
        pkg="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
               dpkg -S "/usr$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || true)"
        [ -n "$pkg" ] || { echo "?$soname"; continue; }
        echo "${pkg%%:*}"
    done
    printf '%s\n' "${runtime_x11[@]}"
    } | sort -u)"
declared="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')"
declared_names="$(echo "$declared" | sed 's/[ (].*//' | sort -u)"
if [ "$needed_packages" != "$declared_names" ]; then
    echo "package: Depends does not match the libraries the binaries need" >&2
    diff <(echo "$needed_packages") <(echo "$declared_names") >&2 || true
    failed=1
fi
if echo "$declared" | grep -q -e '-dev\b' -e '^[^(]*$'; then
    echo "package: Depends has a development package or an entry without a version: $declared" >&2
    failed=1
fi

# 3. lintian: no errors, and no warning but those the README names with their reasons.
known_warnings='^(initial-upload-closes-no-bugs)$'
lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then
    echo "package: lintian reports errors" >&2
    failed=1
fi
unexplained="$(awk '$1 == "W:" { print $3 }' "$work/lintian.txt" | sort -u | grep -Ev "$known_warnings" || true)"
if [ -n "$unexplained" ]; then
    echo "package: lintian warnings not named in the README: $unexplained" >&2
    failed=1
fi

# 4. The desktop entry is valid.
desktop-file-validate "$root/usr/share/applications/orvane.desktop" || failed=1

if [ "$failed" = 1 ]; then
    echo "package: check FAILED" >&2
    exit 1
fi
echo "package: check passed (files, Depends: $(dpkg-deb -f "$deb" Depends), lintian)"
