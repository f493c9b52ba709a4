#!/usr/bin/env bash
# Times one decode for several outputs: the three-recipe delivery (full-size JPEG, 2048-pixel WebP
# with sharpening, 400-pixel JPEG thumbnail) against the full-size JPEG alone and against three
# separate runs that give the same files; and the default AVIF against the JPEG of the same files.
# The program as users run it, the median of RUNS runs. Not a test; figures in bench/README.md.
#
#   bash bench/recipes.sh BUILD_FOLDER [RAW_FOLDER]
#
# Without RAW_FOLDER, FILES (default 4) 6000 x 4000 (24 MP) DNGs are generated with make_test_dng.
set -euo pipefail

build=${1:?usage: recipes.sh BUILD_FOLDER [RAW_FOLDER]}
program="$build/src/app/pixelvane"
runs=${RUNS:-3}
files=${FILES:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 2 ]; then
    input=$(realpath "$2")
else
    input="$work/in"
    mkdir -p "$input"
    for i in $(seq "$files"); do
        "$build/tools/make_test_dng" "$input/photo$i.dng" --width 6000 --height 4000 > /dev/null
    done
fi

printf '[CLI]\n--conversion = webp\n--width = 2048\n--height = 2048\n--keep-aspect-ratio\n--sharpen = 60\n--subfolder = web\n' > "$work/web.ini"
printf '[CLI]\n--width = 400\n--height = 400\n--keep-aspect-ratio\n--subfolder = thumbs\n' > "$work/thumbs.ini"

# The median wall time of `runs` repetitions of the command, in seconds; the output folder is
# emptied before each.
median() {
    local times=()
    for _ in $(seq "$runs"); do
        rm -rf "$work/out" && mkdir -p "$work/out/web" "$work/out/thumbs"
        local start end
        start=$(date +%s.%N)
        "$@"
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

pv() {
    XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work" "$program" -q -i "$input" -o "$work/out" "$@"
}

separate() {
    pv
    pv -o "$work/out/web" -c webp --width=2048 --height=2048 --keep-aspect-ratio --sharpen=60
    pv -o "$work/out/thumbs" --width=400 --height=400 --keep-aspect-ratio
}

together() {
    pv --recipe="$work/web.ini" --recipe="$work/thumbs.ini"
}

count=$(find "$input" -maxdepth 1 -type f | wc -l)
echo "input: $input ($count files), $runs runs each, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
alone=$(median pv)
printf '%-52s %7.2f s  %5.2fx\n' "full-size JPEG alone" "$alone" 1
three=$(median together)
printf '%-52s %7.2f s  %5.2fx  (%s files)\n' "JPEG + 2048 WebP + 400 thumbnail, two recipes" "$three" \
    "$(echo "$three / $alone" | bc -l)" "$(find "$work/out" -type f | wc -l)"
apart=$(median separate)
printf '%-52s %7.2f s  %5.2fx  (%s files)\n' "the same as three separate runs" "$apart" \
    "$(echo "$apart / $alone" | bc -l)" "$(find "$work/out" -type f | wc -l)"
printf '%-52s %7.2fx\n' "three separate runs / two recipes" "$(echo "$apart / $three" | bc -l)"
avif=$(median pv -c avif)
printf '%-52s %7.2f s  %5.2fx\n' "AVIF at the default speed, full size" "$avif" "$(echo "$avif / $alone" | bc -l)"
