#!/usr/bin/env bash
# Times --skip-unchanged over a folder of FILES (default 10000) small DNGs: the first run, which
# converts them all and writes the output folder's ledger, against a second run over the same,
# unchanged files, which converts none. The program as users run it. Not a test; figures in
# bench/README.md.
#
#   bash bench/skip_unchanged.sh BUILD_FOLDER
set -euo pipefail

build=${1:?usage: skip_unchanged.sh BUILD_FOLDER}
program="$build/src/app/pixelvane"
files=${FILES:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# One generated DNG, copied with a different trailer each, so every input has bytes of its own.
"$build/tools/make_test_dng" "$work/seed.dng" --width 64 --height 48 > /dev/null
python3 - "$work/seed.dng" "$work/in" "$files" <<'PY'
import sys, os
seed = open(sys.argv[1], 'rb').read()
for i in range(int(sys.argv[3])):
    sub = os.path.join(sys.argv[2], 'd%02d' % (i % 50))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, 'p%05d.dng' % i), 'wb') as f:
        f.write(seed + b'\0' * 8 + i.to_bytes(8, 'little'))
PY

timed() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

first=$(timed "$program" -q -i "$work/in" -o "$work/out" --skip-unchanged)
second=$(timed "$program" -q -i "$work/in" -o "$work/out" --skip-unchanged)
outputs=$(find "$work/out" -name '*.jpg' | wc -l)
printf 'files: %d, outputs: %d, ledger: %d bytes\n' "$files" "$outputs" "$(stat -c %s "$work/out/.pixelvane-ledger")"
printf 'first run (converts all): %.2f s\n' "$first"
printf 'second run (all unchanged): %.2f s = %.2f %% of the first\n' "$second" "$(echo "100 * $second / $first" | bc -l)"
