#!/usr/bin/env bash
# Pixelvane against the command-line RAW converters of the field, whole process per file.
#
#   bash bench/peers.sh [SAMPLES FOLDER] [--build DIR] [--rounds N] [--skip-folder]
#                       [--previous PROGRAM] [--preview-only]
#
# Builds Pixelvane (Release, console only, in build/peers) unless --build names a build folder
# that holds src/app/pixelvane and tools/make_test_dng; installs the peers' Debian packages
# (libraw-bin, dcraw, libjpeg-turbo-progs) when they are missing and it may; writes two 24 MP
# synthetic DNGs (with and without a full-size embedded preview) and times every command on them
# and on each RAW file of SAMPLES FOLDER. darktable-cli and rawtherapee-cli are timed when they
# are installed. See bench/README.md for what the table holds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build=""
args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
    --build)
        build="$2"
        shift 2
        ;;
    --build=*)
        build="${1#--build=}"
        shift
        ;;
    *)
        args+=("$1")
        shift
        ;;
    esac
done

# The peers.
missing=()
for tool in dcraw_emu:libraw-bin dcraw:dcraw cjpeg:libjpeg-turbo-progs djpeg:libjpeg-turbo-progs; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool#*:}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "installing ${missing[*]}" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
    else
        echo "peers.sh: please install ${missing[*]} (apt-get install ${missing[*]})" >&2
        exit 2
    fi
fi
command -v python3 >/dev/null 2>&1 || {
    echo "peers.sh: python3 is needed for the timing" >&2
    exit 2
}

# Pixelvane.
if [[ -z "$build" ]]; then
    build="$repo/build/peers"
    if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
        extra=()
        command -v ninja >/dev/null 2>&1 && extra+=(-G Ninja)
        command -v ccache >/dev/null 2>&1 && extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        cmake -S "$repo" -B "$build" "${extra[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELVANE_DESKTOP=OFF \
            -DBUILD_TESTING=OFF >&2
    fi
    cmake --build "$build" --target pixelvane pixelvane-decoder make_test_dng -j "$(nproc)" >&2
fi
[[ -d "$build" ]] || {
    echo "peers.sh: no build folder $build" >&2
    exit 2
}
build="$(cd "$build" && pwd)"
for f in "$build/src/app/pixelvane" "$build/tools/make_test_dng"; do
    [[ -x "$f" ]] || {
        echo "peers.sh: $f is missing (build the targets pixelvane, pixelvane-decoder, make_test_dng)" >&2
        exit 2
    }
done

exec python3 "$here/peers.py" --pixelvane "$build/src/app/pixelvane" --make-dng "$build/tools/make_test_dng" \
    "${args[@]}"
