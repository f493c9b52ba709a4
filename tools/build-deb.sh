#!/usr/bin/env bash
# Builds the Debian package: configures a build folder of its own with the compiler and linker
# flags of dpkg-buildflags (hardening=+all: fortify, stack protector, read-only relocations and
# immediate binding, format-string errors), as a Debian package build gets them, builds the
# program without the tests, and packs it with "cpack -G DEB". Prints the package's path last.
# Usage: tools/build-deb.sh [BUILD_DIR]      (default build/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}

command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags missing: tools/install-deps.sh installs dpkg-dev" >&2; exit 2; }
if [ ! -f "$build/CMakeCache.txt" ]; then
    # CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the environment when it first configures a
    # folder; CPPFLAGS (where _FORTIFY_SOURCE is) it does not read, so it joins the compile flags
    # (as debhelper does for CMake). dpkg-buildflags maps this folder to "." in debug paths.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
    export CFLAGS CXXFLAGS LDFLAGS
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
fi
nice cmake --build "$build" -j2
rm -f "$build"/pixelvane_*.deb
(cd "$build" && cpack -G DEB) | grep -E "^CPack: - package" || true
ls "$build"/pixelvane_*.deb
