#!/usr/bin/env bash
# Times the whole conversion of one RAW file into each output format, against the JPEG of the same
# file: the program as users run it (decode, pipeline, encode, metadata, atomic write), the median
# of RUNS runs. Not a test; the figures go into bench/README.md.
#
#   bash bench/formats.sh BUILD_FOLDER [RAW_FILE]
#
# Without RAW_FILE a 6000 x 4000 (24 MP) DNG is generated with make_test_dng.
set -euo pipefail

build=${1:?usage: formats.sh BUILD_FOLDER [RAW_FILE]}
program="$build/src/app/pixelvane"
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 2 ]; then
    input=$(realpath "$2")
else
    input="$work/photo24mp.dng"
    "$build/tools/make_test_dng" "$input" --width 6000 --height 4000 > /dev/null
fi

# The median wall time of `runs` conversions of the input with the given options, in seconds.
median() {
    local times=()
    for _ in $(seq "$runs"); do
        rm -rf "$work/out" && mkdir "$work/out"
        local start end
        start=$(date +%s.%N)
        XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work" "$program" -q -i "$input" -o "$work/out" "$@"
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

echo "input: $input ($(du -h "$input" | cut -f1)), $runs runs each, $(nproc) cores"
jpeg=$(median)
printf '%-40s %7.2f s  %5.2fx  %s\n' "jpg (default)" "$jpeg" 1 "$(du -h "$work"/out/* | cut -f1)"
while IFS='|' read -r label options; do
    # shellcheck disable=SC2086
    t=$(median $options)
    label=${label%"${label##*[![:space:]]}"}
    printf '%-40s %7.2f s  %5.2fx  %s\n' "$label" "$t" "$(echo "$t / $jpeg" | bc -l)" "$(du -h "$work"/out/* | cut -f1)"
done <<'EOF'
jpg --icc|--icc
png --png-compression=zlib1|-c png --png-compression=zlib1
tif --tiff-compression=adobedeflate|-c tif --tiff-compression=adobedeflate
webp (quality 90)|-c webp
avif (default: quality 75, speed 8)|-c avif
avif --avif-speed=6|-c avif --avif-speed=6
avif --avif-speed=10|-c avif --avif-speed=10
jxl (default: quality 90, effort 4)|-c jxl
jxl --jxl-effort=7|-c jxl --jxl-effort=7
jpg, 2048 px, --sharpen=60|--width=2048 --height=2048 --keep-aspect-ratio --sharpen=60
jpg, 2048 px|--width=2048 --height=2048 --keep-aspect-ratio
EOF
