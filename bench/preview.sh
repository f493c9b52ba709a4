#!/usr/bin/env bash
# The preview pane's times on 24 MP (6000 x 4000) DNGs: one without an embedded preview (a
# half-size develop) and one with a full-size embedded JPEG preview. Not a test; figures in
# bench/README.md.
#
#   bash bench/preview.sh BUILD_FOLDER      (configured with -DBUILD_BENCH=ON)
set -euo pipefail
build=$(realpath "${1:?usage: preview.sh BUILD_FOLDER}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/make_test_dng" "$work/raw.dng" --width 6000 --height 4000 > /dev/null
"$build/tools/make_test_dng" "$work/preview.dng" --width 6000 --height 4000 --preview 6000 > /dev/null
PIXELVANE_DECODER="$build/src/app/pixelvane-decoder" "$build/bench/preview_bench" "$work/raw.dng" "$work/preview.dng"
