#!/usr/bin/env bash
# Runs tools/check-deb.sh on a fresh Debian 12: a minbase root file system made by debootstrap from
# the mirror apt uses here, holding only this commit's files (git archive HEAD) at the same path as
# this checkout. check-deb.sh installs everything itself (build dependencies, lintian, ...), builds
# the package and checks it there. The compiler cache of this machine is lent to the chroot (same
# compiler, same paths), so an earlier build here makes the compile quick; pass --no-cache to
# compile from nothing. Removes the root file system afterwards. Needs root and the network to
# the Debian mirror; takes a while (several hundred MB of packages).
# Usage: sudo bash tools/check-deb-fresh.sh [--no-cache]
# PIXELVANE_DEBOOTSTRAP_CACHE names a folder that keeps debootstrap's packages between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "run as root (debootstrap, chroot and mounts)"; exit 2; }
command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
lend_cache=1
[[ ${1:-} == --no-cache ]] && lend_cache=0
source=$PWD
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /var/tmp/pixelvane-fresh-XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
cache=()
[[ -n ${PIXELVANE_DEBOOTSTRAP_CACHE:-} ]] && cache=(--cache-dir="$(cd "$PIXELVANE_DEBOOTSTRAP_CACHE" && pwd)")
echo "== debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase "${cache[@]}" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; exit 1; }
# The security and update suites, as a Debian 12 machine has them.
cat >"$root/etc/apt/sources.list" <<LIST
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
LIST
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root$source"
git archive HEAD | tar -x -C "$root$source"
echo "== tools/check-deb.sh in the fresh system ($(git rev-parse --short HEAD))"
ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)
unshare -m bash -c '
    set -e
    root=$1 source=$2 ccache_dir=$3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root/ccache"
    if [ -n "$ccache_dir" ] && [ -d "$ccache_dir" ]; then
        mount --bind "$ccache_dir" "$root/ccache"
        chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ccache >/dev/null"
    fi
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        TERM=dumb CCACHE_DIR=/ccache bash -c "cd \"$source\" && bash tools/check-deb.sh"
' _ "$root" "$source" "$([[ $lend_cache -eq 1 ]] && echo "$ccache_dir")"
