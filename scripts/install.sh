#!/usr/bin/env bash
# Installs Orvane from the build folder (building it first when needed), or removes what it installed.
#   scripts/install.sh [--user]            ~/.lv2, ~/.vst3 and ~/.local (bin, desktop entry, icon, manual pages)
#   scripts/install.sh --system            /usr/local (lib/lv2, lib/vst3, bin, share); needs root
#   scripts/install.sh --uninstall [--user|--system]
#                                          removes exactly the files that install put there
# The list of installed files is kept beside them (share/orvane/install_manifest.txt under the prefix), so
# removal needs neither the build folder nor the sources at the same version.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$here/build}"

mode=user
uninstall=0
for arg in "$@"; do
    case "$arg" in
        --user) mode=user ;;
        --system) mode=system ;;
        --uninstall) uninstall=1 ;;
        -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "install: unknown option '$arg' (see --help)" >&2; exit 2 ;;
    esac
done

if [ "$mode" = user ]; then
    [ -n "${HOME:-}" ] || { echo "install: HOME is not set" >&2; exit 1; }
    prefix="$HOME/.local"
    export ORVANE_LV2_DIR="$HOME/.lv2" ORVANE_VST3_DIR="$HOME/.vst3"
else
    prefix=/usr/local
    unset ORVANE_LV2_DIR ORVANE_VST3_DIR
    if [ "$(id -u)" -ne 0 ]; then
        echo "install: --system writes to $prefix: run it as root (sudo)" >&2
        exit 1
    fi
fi
manifest="$prefix/share/orvane/install_manifest.txt"

if [ "$uninstall" = 1 ]; then
    if [ ! -f "$manifest" ]; then
        echo "install: nothing to remove ($manifest not found)" >&2
        exit 1
    fi
    removed=0
    while IFS= read -r file; do
        case "$file" in
            /*) ;;
            *) echo "install: skipping '$file' in the manifest: not an absolute path" >&2; continue ;;
        esac
        if [ -f "$file" ] || [ -L "$file" ]; then
            rm -f -- "$file"
            removed=$((removed + 1))
        fi
        # Folders only Orvane uses go with their last file: the bundles and its documentation.
        dir="$(dirname -- "$file")"
        while [ -d "$dir" ] && [ -z "$(ls -A -- "$dir")" ]; do
            case "$dir" in
                */Orvane.lv2|*/Orvane.lv2/*|*/Orvane.vst3|*/Orvane.vst3/*|*/doc/orvane) rmdir -- "$dir" ;;
                *) break ;;
            esac
            dir="$(dirname -- "$dir")"
        done
    done < "$manifest"
    rm -f -- "$manifest"
    rmdir -- "$prefix/share/orvane" 2>/dev/null || true
    echo "install: removed $removed files"
    exit 0
fi

# Only what is installed needs to be up to date.
targets=(Orvane_LV2 Orvane_VST3 Orvane_Standalone orvane-render)
if [ -f "$build/build.ninja" ]; then
    CCACHE_BASEDIR="$here" cmake --build "$build" --target "${targets[@]}"
else
    ORVANE_BUILD_TARGETS="${targets[*]}" "$here/scripts/build.sh"
fi

cmake --install "$build" --prefix "$prefix"
# An earlier install's files stay listed too, so that removal also takes any this one no longer has.
mkdir -p "$(dirname "$manifest")"
touch "$manifest"
sort -u "$manifest" "$build/install_manifest.txt" -o "$manifest"

echo "install: Orvane is installed: $(wc -l < "$manifest") files, listed in $manifest"
if [ "$mode" = user ]; then
    echo "install: plug-ins in $ORVANE_LV2_DIR and $ORVANE_VST3_DIR; orvane and orvane-render in $prefix/bin"
    case ":$PATH:" in
        *":$prefix/bin:"*) ;;
        *) echo "install: $prefix/bin is not on your PATH; add it to run orvane and orvane-render by name" ;;
    esac
else
    echo "install: plug-ins in $prefix/lib/lv2 and $prefix/lib/vst3; orvane and orvane-render in $prefix/bin"
fi
