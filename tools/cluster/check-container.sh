#!/usr/bin/env bash
# Checks the cluster files offline and the Containerfile's recipe where no container engine or base
# image is at hand. First the Kubernetes manifests (check-manifests.py: a schema of the fields they
# use, the Job's rules, and the image kustomization.yaml puts in). Then the recipe: its base pinned
# by digest; builds the same root file system from Debian packages (debootstrap, Debian 12 minbase, from the mirror apt
# uses here), copies in what the recipe's COPY names and runs its RUN line in a chroot, and then
# starts the recipe's ENTRYPOINT as its USER, with its ENV and WORKDIR, as the Kubernetes Job runs
# the image: root file system read-only, a tmpfs on /tmp, a photos folder mounted read-write. It
# checks that no Qt package came in, the user, `pixelvane --version`, and a synthetic photo
# converted into the mounted folder and decoded in the installed helper (/usr/libexec/pixelvane/).
# Prints the number of packages and the size of the root file system. Removes everything it made.
#
#   sudo bash tools/cluster/check-container.sh [PACKAGE.deb] [MAKE_TEST_DNG]
#   bash tools/cluster/check-container.sh --manifests     # only the offline manifest check
#
# PACKAGE.deb defaults to build/deb/pixelvane-cli_*_<this machine's architecture>.deb
# (tools/build-deb.sh), MAKE_TEST_DNG to the one in build/deb or build/release. Needs root (chroot, mounts in a namespace of its own) and the
# network to the Debian mirror; installs debootstrap with apt-get when it is missing.
# PIXELVANE_DEBOOTSTRAP_CACHE names a folder that keeps the downloaded packages between runs.
# Exit status 0 when the check passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
say() { printf '== %s\n' "$*"; }
fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}
say "manifests (offline)"
python3 tools/cluster/check-manifests.py tools/cluster || fail "the Kubernetes manifests"
[[ ${1:-} == --manifests ]] && exit 0
[[ $(id -u) -eq 0 ]] || fail "run as root (debootstrap, chroot and mounts)"
deb=${1:-$(ls build/deb/pixelvane-cli_*_"$(dpkg --print-architecture)".deb 2>/dev/null | head -n 1)}
[[ -f $deb ]] || fail "no package: run tools/build-deb.sh first, or name the .deb"
[[ $(basename "$deb") == pixelvane-cli_*.deb ]] || fail "$deb is not the console package pixelvane-cli"
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
make_dng=${2:-}
for candidate in build/deb/tools/make_test_dng build/release/tools/make_test_dng; do
    [[ -z $make_dng && -x $candidate ]] && make_dng=$PWD/$candidate
done
[[ -x $make_dng ]] || fail "no make_test_dng: cmake --build build/deb --target make_test_dng"
if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The recipe: one instruction a line, as Containerfile writes them; an ARG's default by its name.
instruction() { sed -n "s/^$1 //p" Containerfile | tail -n 1; }
arg() { sed -n "s/^ARG $1=//p" Containerfile | tail -n 1; }
base=$(arg BASE)
version=$(arg VERSION)
[[ $base =~ @sha256:[0-9a-f]{64}$ ]] || fail "the recipe's base $base is not pinned by digest"
from=$(instruction FROM)
from=${from//'${BASE}'/$base}
copy=$(instruction COPY)
run=$(instruction RUN)
user=$(instruction USER)
env_line=$(instruction ENV)
workdir=$(instruction WORKDIR)
entrypoint=$(instruction ENTRYPOINT | python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin)))')
[[ $from == *debian:12* ]] || fail "the recipe's base is $from, not Debian 12"
say "recipe: FROM $from; USER $user; ENTRYPOINT $entrypoint"

mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $2 ~ /debian$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /var/tmp/pixelvane-rootfs-XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
cache=()
if [[ -n ${PIXELVANE_DEBOOTSTRAP_CACHE:-} ]]; then
    mkdir -p "$PIXELVANE_DEBOOTSTRAP_CACHE"
    cache=(--cache-dir="$(cd "$PIXELVANE_DEBOOTSTRAP_CACHE" && pwd)")
fi
say "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase "${cache[@]}" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; fail "debootstrap"; }

# COPY: the sources into the destination folder; the packages the recipe's pattern names are the
# one given (under its own name), as build/deb holds them.
read -ra words <<<"$copy"
destination=${words[-1]}
mkdir -p "$root$destination"
for source in "${words[@]:0:${#words[@]}-1}"; do
    source=${source//'${VERSION}'/$version}
    # shellcheck disable=SC2053 # the recipe's pattern, matched as a pattern
    if [[ $(basename "$deb") == $(basename "$source") ]]; then
        cp "$deb" "$root$destination"
    else
        cp "$source" "$root$destination"
    fi
done
# RUN, in the chroot with /proc, /dev and the name service of this machine, as a builder gives it,
# with the recipe's build arguments in the environment.
say "RUN $run"
cp /etc/resolv.conf "$root/etc/resolv.conf"
unshare -m bash -c '
    root=$1 run=$2 version=$3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    chroot "$root" /usr/bin/env VERSION="$version" /bin/sh -c "$run"' _ "$root" "$run" "$version" >"$work/run.log" 2>&1 ||
    { tail -n 30 "$work/run.log"; fail "the RUN line"; }
packages=$(chroot "$root" dpkg-query -W -f='${Package}\n')
say "root file system: $(du -sh --one-file-system "$root" | cut -f1), $(wc -l <<<"$packages") packages"
qt=$(grep -E '^(libqt|qt6|libllvm|libgl1|libglx|libegl|libgbm|mesa)' <<<"$packages" || true)
[[ -z $qt ]] || fail "the image holds Qt, Mesa or LLVM packages: $(echo $qt)"

# The installed helper, watched: a stand-in notes its start in the photos folder and runs it.
helper=$root/usr/libexec/pixelvane/pixelvane-decoder
[[ -x $helper ]] || fail "no helper at /usr/libexec/pixelvane/pixelvane-decoder"
mv "$helper" "$helper.real"
printf '#!/bin/sh\n: >/photos/helper-started\nexec /usr/libexec/pixelvane/pixelvane-decoder.real "$@"\n' >"$helper"
chmod 755 "$helper"

photos=$work/photos
mkdir -p "$photos/raw" "$root/photos"
"$make_dng" "$photos/raw/photo.dng" >/dev/null
chown -R "${user%%:*}:${user#*:}" "$photos"

# The pod: read-only root, tmpfs /tmp, a /dev of a few nodes, the photos mounted; the entry point
# as the image's user with only the image's environment.
say "running the entry point as $user on a read-only root"
status=0
unshare -m -p --fork bash -c '
    set -e
    root=$1 photos=$2 user=$3 env_line=$4 workdir=$5 entrypoint=$6
    mount --bind "$root" "$root"
    mount -o remount,bind,ro "$root"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs -o mode=755 tmpfs "$root/dev"
    for node in null zero full random urandom tty; do
        touch "$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    mount -t proc proc "$root/proc"
    mount --bind "$photos" "$root/photos"
    in_pod() {
        chroot --userspec="$user" "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            $env_line /bin/sh -c "cd \"$workdir\" && exec \"\$@\"" _ "$@"
    }
    echo "user: $(in_pod id)"
    in_pod sh -c "touch /usr/bin/x 2>/dev/null" && { echo "the root file system is writable"; exit 1; }
    in_pod $entrypoint --version
    in_pod mkdir -p /photos/jpeg /photos/reports
    in_pod $entrypoint -i /photos/raw -o /photos/jpeg --threads=1 --report=/photos/reports/report-0.jsonl
' _ "$root" "$photos" "$user" "$env_line" "$workdir" "$entrypoint" || status=$?

check=0
[[ $status -eq 0 ]] || { say "exit status $status"; check=1; }
if [[ -s $photos/jpeg/photo.jpg ]]; then
    say "wrote jpeg/photo.jpg, $(stat -c '%s bytes, owner %u:%g' "$photos/jpeg/photo.jpg")"
    [[ $(stat -c %u "$photos/jpeg/photo.jpg") == "${user%%:*}" ]] || { say "written by another user"; check=1; }
else
    say "no output written"
    check=1
fi
grep -q '"status":"converted"' "$photos/reports/report-0.jsonl" 2>/dev/null || { say "no report of the converted file"; check=1; }
[[ -e $photos/helper-started ]] || { say "the installed helper was not started"; check=1; }
[[ $check -eq 0 ]] || fail "the container recipe"
say "PASSED: the recipe's root file system runs pixelvane as $user on a read-only root"
