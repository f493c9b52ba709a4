#!/usr/bin/env bash
# Builds the Debian packages: configures a build folder of its own with the compiler and linker
# flags of dpkg-buildflags (hardening=+all: fortify, stack protector, read-only relocations and
# immediate binding, format-string errors; -g for the debug symbols), as a Debian package build
# gets them, builds the program without the tests, and packs it with "cpack -G DEB":
# pixelvane-cli (the console, no Qt), pixelvane (the window, needing pixelvane-cli), and a
# -dbgsym package (.ddeb) of each holding the debug symbols the programs are stripped of.
# SOURCE_DATE_EPOCH is the time of the last commit (or of the changelog's newest entry outside a
# git checkout), so that the packages of one commit are the same bytes whoever builds them when.
# Prints the packages' paths last.
#
# Usage: tools/build-deb.sh [--twice] [BUILD_DIR]      (default build/deb)
#   --twice   builds the packages from scratch (the build folder removed first), then again from
#             scratch in the same place, and fails unless both builds gave byte-identical
#             packages (set CCACHE_DISABLE=1 to have the compiler run both times, not the cache).
set -euo pipefail
cd "$(dirname "$0")/.."
twice=0
if [[ ${1:-} == --twice ]]; then
    twice=1
    shift
fi
build=${1:-build/deb}

command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags missing: tools/install-deps.sh installs dpkg-dev" >&2; exit 2; }
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if git rev-parse --git-dir >/dev/null 2>&1; then
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    else
        SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
    fi
fi
export SOURCE_DATE_EPOCH

packages() { ls "$build"/pixelvane*_*.deb "$build"/pixelvane*_*.ddeb 2>/dev/null; }

# CPack (3.25) writes a -dbgsym package's md5sums with the absolute paths of its own work folder,
# makes the debug files executable and gives the package no documentation folder: repack it as
# Debian's own dbgsym packages are (relative paths, 0644, usr/share/doc/PACKAGE-dbgsym a link to
# the documentation of the package it belongs to, which it depends on).
repack_dbgsym() {
    local ddeb=$1 tree package
    tree=$(mktemp -d)
    package=$(dpkg-deb --field "$ddeb" Package)
    dpkg-deb -R "$ddeb" "$tree/p"
    sed -i -E 's|^([0-9a-f]+  )/.*/(usr/lib/debug/)|\1\2|' "$tree/p/DEBIAN/md5sums"
    find "$tree/p/usr/lib/debug" -type f -exec chmod 0644 {} +
    mkdir -p "$tree/p/usr/share/doc"
    ln -s "${package%-dbgsym}" "$tree/p/usr/share/doc/$package"
    find "$tree/p" -print0 | xargs -0 touch --no-dereference --date="@$SOURCE_DATE_EPOCH"
    dpkg-deb --root-owner-group -Zxz --build "$tree/p" "$ddeb" >/dev/null
    rm -rf "$tree"
}

build_packages() {
    if [[ ! -f $build/CMakeCache.txt ]]; then
        # CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the environment when it first configures a
        # folder; CPPFLAGS (where _FORTIFY_SOURCE is) it does not read, so it joins the compile
        # flags (as debhelper does for CMake). dpkg-buildflags maps this folder to "." in debug
        # paths, so they name no machine's folders.
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        local cppflags
        cppflags=$(dpkg-buildflags --get CPPFLAGS)
        CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
        CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
        LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
        export CFLAGS CXXFLAGS LDFLAGS
        local launcher=()
        command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
    fi
    nice cmake --build "$build" -j2
    rm -f "$build"/pixelvane*_*.deb "$build"/pixelvane*_*.ddeb
    (cd "$build" && cpack -G DEB) | grep -E "^CPack: - package" || true
    for ddeb in "$build"/pixelvane*-dbgsym_*.ddeb; do
        repack_dbgsym "$ddeb"
    done
}

[[ $twice -eq 1 ]] && rm -rf "$build"
build_packages
if [[ $twice -eq 1 ]]; then
    first=$(mktemp -d)
    trap 'rm -rf "$first"' EXIT
    cp $(packages) "$first/"
    rm -rf "$build"
    build_packages
    differ=0
    for package in "$first"/*; do
        name=$(basename "$package")
        if ! cmp -s "$package" "$build/$name"; then
            echo "not reproducible: $name differs between two builds of one commit" >&2
            differ=1
        fi
    done
    [[ $(ls "$first" | wc -l) -eq $(packages | wc -l) ]] || { echo "the second build made other packages" >&2; differ=1; }
    [[ $differ -eq 0 ]] || exit 1
    echo "reproducible: two builds (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) gave byte-identical packages:"
    (cd "$build" && sha256sum $(ls pixelvane*_*.deb pixelvane*_*.ddeb))
fi
packages
