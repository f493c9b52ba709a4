#!/usr/bin/env bash
# Thumbnail rows on a drop of FILES (default 500) 6000 x 4000 (24 MP) DNGs, half with a full-size
# embedded JPEG preview, half without (a half-size decode): time to list them, to the first
# screenful of thumbnails and to all of them, the window's longest stall, the cache's contents, a
# second start from the cache, and the helper's thumbnail reads alone. A fresh XDG_CACHE_HOME.
# Not a test; figures in bench/README.md.
#
#   bash bench/thumbnails.sh BUILD_FOLDER      (configured with -DBUILD_BENCH=ON)
#
# DISTINCT (default 4) different DNGs of each kind are generated; the FILES names are hard links to
# them, so each name is its own cache entry and its own decode while the disk holds only a few.
set -euo pipefail

build=$(realpath "${1:?usage: thumbnails.sh BUILD_FOLDER}")
files=${FILES:-500}
distinct=${DISTINCT:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/made" "$work/photos" "$work/cache" "$work/config"
for i in $(seq "$distinct"); do
    # The same picture with another date: distinct files of the same cost.
    "$build/tools/make_test_dng" "$work/made/preview$i.dng" --width 6000 --height 4000 --preview 6000 \
        --date "2026:01:0$i 10:00:00" > /dev/null
    "$build/tools/make_test_dng" "$work/made/raw$i.dng" --width 6000 --height 4000 \
        --date "2026:01:0$i 11:00:00" > /dev/null
done
for n in $(seq "$files"); do
    if [ $((n % 2)) -eq 0 ]; then kind=preview; else kind=raw; fi
    ln "$work/made/$kind$(((n / 2) % distinct + 1)).dng" "$work/photos/IMG_$(printf %04d "$n").dng"
done
du -sh "$work/made" | sed 's/^/disk used by the distinct DNGs: /'

XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" \
    PIXELVANE_DECODER="$build/src/app/pixelvane-decoder" \
    "$build/bench/thumbnail_bench" "$work/photos"
