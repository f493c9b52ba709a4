#!/usr/bin/env bash
# Converts a set of inputs through a fixed list of option sets, one output folder per set, so that
# the outputs of two builds can be compared byte for byte:
#
#   bash bench/outputs.sh OLD/pixelvane /tmp/old RAW_FOLDER...
#   bash bench/outputs.sh NEW/pixelvane /tmp/new RAW_FOLDER...
#   diff -r /tmp/old /tmp/new && echo identical     # every JPEG, console line and error line
#
# The option sets cover every resize filter (down and up), 24- and 48-bit loads, one and two
# workers, fast downscale, rotation and colour. Each set's standard output and standard error are
# kept beside its JPEGs (the folder paths are replaced by placeholders, so that two output folders
# compare equal).
set -u
program=$1
out=$2
shift 2
[ -x "$program" ] || { echo "outputs.sh: $program is not a program" >&2; exit 2; }
[ $# -gt 0 ] || { echo "usage: outputs.sh PIXELVANE OUTPUT_FOLDER INPUT_FOLDER..." >&2; exit 2; }

in=$(mktemp -d /tmp/pixelvane_inputs_XXXXXX) # no dot: a path without an extension is a folder
runtime=$(mktemp -d) # a lock of its own: other copies of the program may run meanwhile
trap 'rm -rf "$in" "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
for folder in "$@"; do
    for f in "$folder"/*; do
        case "$f" in *.tsv | *.txt | *.md) continue ;; esac
        [ -f "$f" ] && ln -sf "$(realpath "$f")" "$in/$(basename "$f")"
    done
done

half="--width=50 --width-unit=percent --height=50 --height-unit=percent"
sets=(
    "auto|"
    "auto_half|$half"
    "rgb24|--raw-load-as=24 --jpg-quality=95 --jpg-chroma=medium"
    "rgb24_threads1|--raw-load-as=24 --threads=1"
    "rgb24_threads2|--raw-load-as=24 --threads=2"
    "half_box|--raw-load-as=24 $half --resize-algorithm=box"
    "half_bilinear|--raw-load-as=24 $half --resize-algorithm=bilinear"
    "half_bspline|--raw-load-as=24 $half --resize-algorithm=bspline"
    "half_bicubic|--raw-load-as=24 $half --resize-algorithm=bicubic"
    "half_catmullrom|--raw-load-as=24 $half --resize-algorithm=catmullrom"
    "half_lanczos|--raw-load-as=24 $half --resize-algorithm=lanczos"
    "lanczos_1920|--raw-load-as=24 --width=1920 --height=1080 --keep-aspect-ratio --resize-algorithm=lanczos --threads=1"
    "odd_sizes|--raw-load-as=24 --width=333 --height=1001 --resize-algorithm=catmullrom"
    "fast_half|--raw-load-as=24 $half --fast-downscale"
    "rgb48_resized|--raw-load-as=48 --raw-tone-mapping=linear --width=37 --width-unit=percent --height=41 --height-unit=percent --greyscale"
    "rotated_colour|--raw-load-as=24 --rotation=90 --width=800 --height=600 --keep-aspect-ratio --brightness=10 --gamma=1.2"
)
mkdir -p "$out"
for entry in "${sets[@]}"; do
    name=${entry%%|*}
    options=${entry#*|}
    mkdir -p "$out/$name"
    # shellcheck disable=SC2086 # the options are words on purpose
    "$program" -i "$in" -o "$out/$name" -d $options >"$out/$name.stdout" 2>"$out/$name.stderr"
    echo "exit $?" >>"$out/$name.stdout"
    sed -i -e "s|$in|IN|g" -e "s|$out|OUT|g" "$out/$name.stdout" "$out/$name.stderr"
done
