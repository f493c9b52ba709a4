#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build/fuzz and runs each one for a short
# while from its seeds:
#   tools/fuzz-smoke.sh [SECONDS] [TARGET...]     default: 30 seconds, every target
# Seeds: the small texts in fuzz/seeds, synthetic DNGs from make_test_dng (its storage variants
# among them), and (when the sample folder is there) the real samples, cut to a size the fuzzer
# handles; all are written under build/fuzz, never into the checkout. Findings are kept in
# build/fuzz/artifacts/<target>/.
#
# A crash whose stack starts inside a system library (LibRaw and the other decoders inside
# FreeImage, Exiv2, libarchive) is a defect of that library, which this build does not instrument
# and our code cannot make safe in-process: for load_fuzzer and icon_set_fuzzer it is reported, its input moved to
# build/fuzz/library-crashes/, and the run goes on. Every other finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(ini_fuzzer list_file_fuzzer options_fuzzer naming_fuzzer raw_import_fuzzer load_fuzzer icon_set_fuzzer
        update_reply_fuzzer preview_stream_fuzzer lens_fuzzer)
fi
build=$root/build/fuzz
samples=${PIXELVANE_SAMPLES:-$root/../shared/samples}/raw

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DBUILD_FUZZERS=ON \
    -DBUILD_TESTING=OFF -DPIXELVANE_DESKTOP=OFF >/dev/null
cmake --build "$build" --target fuzzers make_test_dng

# ---- Seeds -------------------------------------------------------------------------------------
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
for t in ini options naming list_file lens; do
    cp -r "fuzz/seeds/$t" "$seeds/${t}_fuzzer"
done
cp tests/settings/settings_file_default.ini "$seeds/ini_fuzzer/"
mkdir -p "$seeds/raw_import_fuzzer" "$seeds/load_fuzzer" "$build/dng"

# with_prefix <out> <prefix as printf escapes> <file> [bytes]: the prefix, then the file (or its head).
with_prefix() {
    printf "$2" >"$1"
    if [ $# -ge 4 ]; then head -c "$4" "$3" >>"$1"; else cat "$3" >>"$1"; fi
}

dng=$build/tools/make_test_dng
"$dng" "$build/dng/plain.dng" --width 64 --height 48 >/dev/null
"$dng" "$build/dng/o6_rgb.dng" --width 96 --height 64 --orientation 6 --preview 96 --preview-format rgb >/dev/null
"$dng" "$build/dng/o3_jpeg.dng" --width 96 --height 64 --orientation 3 --preview 48 --preview-format jpeg >/dev/null
# The load byte: `RAW Load As` is its value mod 6, `RAW Tone Mapping` its value / 6 mod 5.
with_prefix "$seeds/load_fuzzer/plain_auto" '\x00' "$build/dng/plain.dng"
with_prefix "$seeds/load_fuzzer/plain_48hs_drago" '\x10' "$build/dng/plain.dng"
with_prefix "$seeds/load_fuzzer/o6_rgb_auto" '\x00' "$build/dng/o6_rgb.dng"
with_prefix "$seeds/load_fuzzer/o3_jpeg_auto" '\x00' "$build/dng/o3_jpeg.dng"
with_prefix "$seeds/load_fuzzer/o3_jpeg_rgb24" '\x03' "$build/dng/o3_jpeg.dng"
# The storage of today's cameras, phones and converters (tiled, deflated, lossless-JPEG tiles,
# floating point, linear) and a deflated integer file that DNG does not define, in Auto and 48-bit.
"$dng" --variants "$build/dng/variants" >/dev/null
for f in "$build/dng/variants"/*.dng; do
    name=$(basename "$f" .dng)
    with_prefix "$seeds/load_fuzzer/${name}_auto" '\x00' "$f"
    with_prefix "$seeds/load_fuzzer/${name}_48" '\x05' "$f"
done
# The embedded preview's JPEG stream, after a byte choosing the resize (0: none, else a percentage).
mkdir -p "$seeds/preview_stream_fuzzer"
"$dng" "$build/dng/full_jpeg.dng" --width 96 --height 64 --preview 96 --preview-format jpeg >/dev/null
python3 - "$build/dng/full_jpeg.dng" "$build/dng/preview.jpg" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"\xff\xd8\xff")
open(sys.argv[2], "wb").write(data[start:data.find(b"\xff\xd9", start) + 2])
PY
with_prefix "$seeds/preview_stream_fuzzer/whole" '\x00' "$build/dng/preview.jpg"
with_prefix "$seeds/preview_stream_fuzzer/quarter" '\x19' "$build/dng/preview.jpg"
# The raw import prologue: code, header size, width, height (32-bit little-endian), orientation.
with_prefix "$seeds/raw_import_fuzzer/square8" '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x06' \
    "$build/dng/plain.dng" 4096
with_prefix "$seeds/raw_import_fuzzer/sized16" '\x01\x10\x00\x00\x00\x40\x00\x00\x00\x20\x00\x00\x00\x08' \
    "$build/dng/plain.dng" 4096
# Icon sets: small zip archives, good and odd (stored and deflated entries, no theme.cfg, LF lines).
mkdir -p "$seeds/icon_set_fuzzer" "$seeds/update_reply_fuzzer"
python3 - "$seeds/icon_set_fuzzer" <<'PY'
import sys, zipfile
cfg = "[Theme]\r\nName=Seed\r\n[Icons]\r\nNew=new\r\nOpen=open.png\r\n[Buttons]\r\nConvert=convert\r\n"
png = b"\x89PNG\r\n\x1a\n" + bytes(24)
for name, method, files in [
    ("good.zip", zipfile.ZIP_DEFLATED, {"theme.cfg": cfg, "new_16.png": png, "new_32.png": png, "open.png": png,
                                        "convert_16.png": png}),
    ("stored.zip", zipfile.ZIP_STORED, {"theme.cfg": cfg.replace("\r\n", "\n"), "new_24.png": png}),
    ("no_cfg.zip", zipfile.ZIP_DEFLATED, {"new_16.png": png}),
]:
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}", "w", method) as z:
        for entry, data in files.items():
            z.writestr(entry, data)
PY
printf 'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n281' >"$seeds/update_reply_fuzzer/reply"
printf '\r\n\r\n  2810\r\n\r\nx' >"$seeds/update_reply_fuzzer/reply_blanks"
printf 'http://127.0.0.1:8080/files/pxvconv.dat' >"$seeds/update_reply_fuzzer/url"
printf 'http://update.example.org/a%%20b?x=1' >"$seeds/update_reply_fuzzer/url_query"

if [ -d "$samples" ]; then
    for f in "$samples"/*; do
        name=$(basename "$f")
        [ "$name" = MANIFEST.tsv ] && continue
        # Small samples whole, the others cut: the fuzzer works on inputs of up to 256 KiB.
        with_prefix "$seeds/load_fuzzer/$name" '\x00' "$f" $((256 * 1024 - 1))
    done
    with_prefix "$seeds/raw_import_fuzzer/kodak_c330" '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01' \
        "$samples/Kodak_C330_FORMAT_NONE_YRGB.raw" 8192
else
    echo "fuzz-smoke: no samples in $samples; seeds from the synthetic files only" >&2
fi

# ---- Dictionaries, from the sources ------------------------------------------------------------
dicts=$build/dicts
mkdir -p "$dicts"
{
    grep -o '"--[A-Z0-9-]*"' src/cli/options.cpp | sort -u
    printf '"%s"\n' -i -o -c -d -q -p --profile= --input= --output= "[CLI]" "=" '$' "%"
} >"$dicts/options_fuzzer.dict"
{
    grep -o '^\[[^]]*\]' tests/settings/settings_file_default.ini | sed 's/.*/"&"/' | sort -u
    grep -o '^[^=;[][^=]*=' tests/settings/settings_file_default.ini | sed 's/"/\\"/g; s/.*/"&"/' | sort -u
    printf '"%s"\n' "[CLI]" "+Infinity" "-Infinity" "NaN" '\xef\xbb\xbf' '\x0d\x0a'
} >"$dicts/ini_fuzzer.dict"
{
    grep -oE '"%[a-z]+(\[[a-z]\])?%"' src/engine/run/naming.cpp | sort -u
    printf '"%s"\n' "%eol%" "/" ".." "%"
} >"$dicts/naming_fuzzer.dict"
printf '"%s"\n' '\x0d\x0a' '\x0d' '\xef\xbb\xbf' sub/ self/ a.cr2 b.DNG empty.cr2 link.cr2 './' >"$dicts/list_file_fuzzer.dict"

# ---- Runs --------------------------------------------------------------------------------------
# first_frame <log>: the top frame of the first stack in a sanitizer or libFuzzer report that is
# none of: the sanitizer runtime, the C and C++ runtime (abort, assert, throw, stdio), and the read
# callbacks the decoders call (loading.cpp's Source::read, seek, tell), which only fill the buffer
# the decoder hands them with the size it asks for.
first_frame() {
    grep -E '^ *#[0-9]+ 0x' "$1" |
        grep -vE ' in (__interceptor_|__asan|__ubsan|__sanitizer|__lsan|fuzzer::|malloc|calloc|realloc|free|operator new|operator delete|mem(cpy|move|set|cmp)|str[a-z]*)\b' |
        grep -vE '\(/(usr/)?lib/[^ ]*/(libc\.so|libstdc\+\+|libgcc_s|libm\.so|ld-linux)|(libio|sysdeps|stdlib|nptl|string)/' |
        grep -vE ' in engine::\(anonymous namespace\)::Source::(read|seek|tell)\(' |
        head -1 || true
}

is_library_frame() { # a frame in a shared library of the system, not in our binary
    [[ "$1" == *"(/lib/"* || "$1" == *"(/usr/lib/"* ]]
}

failed=()
summary=()
for t in "${targets[@]}"; do
    bin=$build/fuzz/$t
    corpus=$build/corpus/$t
    artifacts=$build/artifacts/$t
    mkdir -p "$corpus" "$artifacts" "$build/logs" "$build/library-crashes" "$build/tmp"
    args=(-timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=1536 -print_final_stats=1
          "-artifact_prefix=$artifacts/")
    [ -f "$dicts/$t.dict" ] && args+=("-dict=$dicts/$t.dict")
    case "$t" in
    load_fuzzer) args+=(-max_len=262144) ;;
    raw_import_fuzzer) args+=(-max_len=65536) ;;
    *) args+=(-max_len=4096) ;;
    esac

    rm -f "$build/logs/$t".*.log
    execs=0
    library_crashes=0
    outcome=ok
    deadline=$((SECONDS + seconds))
    while :; do
        left=$((deadline - SECONDS))
        [ "$left" -ge 1 ] || break
        log=$build/logs/$t.$library_crashes.log
        status=0
        TMPDIR=$build/tmp ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$bin" "${args[@]}" "-max_total_time=$left" "$corpus" "$seeds/$t" >"$log" 2>&1 || status=$?
        runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
        execs=$((execs + ${runs:-0}))
        [ "$status" -eq 0 ] && break

        frame=$(first_frame "$log")
        crash=$(grep -o "$artifacts/[^ ]*" "$log" | tail -1 || true)
        if [[ $t == load_fuzzer || $t == icon_set_fuzzer ]] && is_library_frame "$frame" && [ "$library_crashes" -lt 20 ]; then
            library_crashes=$((library_crashes + 1))
            kept=$build/library-crashes/$(basename "${crash:-unknown}")
            [ -n "$crash" ] && [ -f "$crash" ] && mv "$crash" "$kept"
            # When it came from the corpus (named by its SHA-1 there), it would end every restart.
            rm -f "$corpus/$(basename "${crash:-x-none}" | sed 's/^[a-z-]*-//')"
            echo "fuzz-smoke: $t: library crash (not ours): $(grep -m1 -E 'ERROR:|CHECK failed|SUMMARY:' "$log" | sed 's/^==[0-9]*==//')" >&2
            echo "            top frame: $(echo "$frame" | sed 's/^ *//'); input kept as $kept ($(stat -c %s "$kept" 2>/dev/null || echo '?') bytes)" >&2
            continue
        fi
        outcome="FAILED"
        echo "fuzz-smoke: $t FAILED (exit $status); log $log; input ${crash:-none}" >&2
        grep -E 'ERROR|SUMMARY|FUZZ_CHECK|^ *#[0-9]+ ' "$log" | head -30 >&2
        break
    done
    summary+=("$(printf '%-18s %-7s execs %8d  library crashes %d' "$t" "$outcome" "$execs" "$library_crashes")")
    [ "$outcome" = ok ] || failed+=("$t")
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz-smoke: findings in ${failed[*]}" >&2
    exit 1
fi
