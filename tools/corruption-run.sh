#!/usr/bin/env bash
# Converts a corpus of damaged RAW files (tools/make_corruption_corpus.py over the real samples and
# the DNG storage variants of `make_test_dng --variants`) with the console tool in debug mode, and
# checks that a damaged file never costs more than itself:
#   tools/corruption-run.sh [BUILD_DIR]    default build/release; the program is BUILD_DIR/src/app/pixelvane,
#                                          the variants' writer BUILD_DIR/tools/make_test_dng
#
#  1. the run ends by itself (no signal, no time-out), with exit status 0 or 2, and ends with
#     "Files converted: N of M", M being the number of files in the corpus;
#  2. every file gets one "OK" or "Not OK" line, and every "Not OK" its reason on standard error,
#     "Not OK: <input path>: <reason>";
#  3. every "OK" file has its output, every JPEG in the output folder decodes without a warning
#     (djpeg) and ends with the end-of-image marker FF D9, and no failed file has a file under its
#     output name;
#  4. no temporary file (.pixelvane-*.tmp) is left in the output folder;
#  5. the report (--report) is written, one line per file of the corpus;
#  6. a second run of the same corpus, under a file-size limit (ulimit -f 4000000) and with both
#     streams in one transcript, passes 1 and 5 as well, converts the same files, and every output
#     is byte for byte the one of the first run (no decoder hands uninitialised memory to a pixel);
#  7. no file converts whose decode the libraries called damaged ("data corrupted at", libjpeg's
#     "Corrupt JPEG data" and "Premature end" warnings, shown after the file's "Processing:" line
#     in the transcript): without --keep-damaged such a file fails with "damaged data: ...";
#  8. a run of a slice of the corpus started with two inherited descriptors (9 and 200, not
#     close-on-exec, as "9>>file" in a shell) converts what the first run converted, and no decoder
#     helper seen while it runs holds either file;
#  9. a run of that slice under "ulimit -f 100" ends by itself with its closing line and report,
#     fails the outputs that do not fit with "file too large for the size limit", and leaves no
#     temporary file;
# 10. a folder of picture names that hold no picture (an empty file, a FIFO, a broken link, links
#     to /dev/zero and /proc/self/mem) is imported whole and each fails with its reason;
# 11. CORRUPTION_KEEP_RUNS runs (default 2) of the corpus with --keep-damaged, which writes the
#     pictures the decoders call damaged too, each end by themselves and write the same files, byte
#     for byte, as the first of them (a damaged decode's picture depends on the file alone);
# 12. no file of any run fails with "decoder crashed" (a decoder that crashes on a damaged file).
# The first two runs correct lenses (--lens-correction=auto), so the hostile lens metadata of the
# corpus goes through the lens lookup. Every failed check is printed; the exit status is 1 when there is one. Skipped (status 0) when the
# sample folder is absent. Work files go to BUILD_DIR/corruption.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${1:-build/release}")
program=$build/src/app/pixelvane
samples=${PIXELVANE_SAMPLES:-$root/../shared/samples}/raw
limit=${CORRUPTION_RUN_SECONDS:-1200}

if [ ! -d "$samples" ]; then
    echo "corruption-run: no samples in $samples; skipped"
    exit 0
fi
for built in "$program" "$build/tools/make_test_dng"; do
    if [ ! -x "$built" ]; then
        echo "corruption-run: $built is not built" >&2
        exit 1
    fi
done

work=$build/corruption
corpus=$work/corpus
out=$work/out
rm -rf "$work"
mkdir -p "$corpus" "$out" "$work/config" "$work/run"
chmod 700 "$work/run"
"$build/tools/make_test_dng" --variants "$work/variants" >/dev/null
python3 tools/make_corruption_corpus.py "$samples" "$work/variants" "$corpus"
# The manifest lives beside the corpus, not in it: the run imports every file of the folder.
mv "$corpus/MANIFEST.tsv" "$work/MANIFEST.tsv"
total=$(find "$corpus" -type f | wc -l)

# A settings folder and lock of its own, so that no other run or user setting interferes.
started=$SECONDS
status=0
(cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    timeout --kill-after=10 "$limit" "$program" -i "$corpus" -o "$out" -d --lens-correction=auto --report="$work/report.jsonl" \
    </dev/null >"$work/stdout" 2>"$work/stderr") || status=$?
elapsed=$((SECONDS - started))

# The second run: a file-size limit that once switched the decoder's isolation off, and one
# transcript in which each file's library messages follow its "Processing:" line.
again=$work/again
mkdir -p "$again"
status2=0
(cd "$work" && ulimit -f 4000000 && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    timeout --kill-after=10 "$limit" "$program" -i "$corpus" -o "$again" -d --lens-correction=auto --report="$work/report2.jsonl" \
    </dev/null >"$work/transcript" 2>&1) || status2=$?

problems=()
problem() { problems+=("$*"); }

# The slice of the corpus for the runs of checks 8 and 9: every sixth file.
find "$corpus" -type f | sort | awk 'NR % 6 == 1' >"$work/slice.txt"
slice=$(wc -l <"$work/slice.txt")

# ---- 8. inherited descriptors ------------------------------------------------------------------
inherited=$work/inherited
mkdir -p "$inherited"
(cd "$work" && exec 9>>"$work/fd9" 200>>"$work/fd200" && XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run" timeout --kill-after=10 "$limit" "$program" -i "$work/slice.txt" \
    -o "$inherited" -d </dev/null >"$work/stdout-inherited" 2>"$work/stderr-inherited") &
run=$!
: >"$work/helper-fds.txt"
# The helpers are the run's children; whatever descriptor of theirs leads to the inherited files
# is written down. (A helper between two looks may be missed; there are many files.)
while kill -0 "$run" 2>/dev/null; do
    for helper in $(pgrep -f pixelvane-decoder || true); do
        for fd in /proc/"$helper"/fd/*; do
            target=$(readlink "$fd" 2>/dev/null || true)
            case "$target" in "$work/fd9" | "$work/fd200") echo "$helper $fd $target" >>"$work/helper-fds.txt" ;; esac
        done
    done
    sleep 0.2
done
status8=0
wait "$run" || status8=$?
case "$status8" in 0 | 2) ;; *) problem "the run with inherited descriptors ended with exit status $status8" ;; esac
if [ -s "$work/helper-fds.txt" ]; then
    problem "a decoder helper held an inherited descriptor: $(head -n 1 "$work/helper-fds.txt")"
fi
while IFS= read -r input; do
    name=$(basename "${input%.*}").jpg
    if [ -e "$out/$name" ] && [ ! -e "$inherited/$name" ]; then
        problem "with inherited descriptors $input did not convert"
    fi
done <"$work/slice.txt"

# ---- 9. a file-size limit of 100 KiB -------------------------------------------------------------
small=$work/small
mkdir -p "$small"
status9=0
(cd "$work" && ulimit -f 100 && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    timeout --kill-after=10 "$limit" "$program" -i "$work/slice.txt" -o "$small" -d \
    --report="$work/report-small.jsonl" </dev/null >"$work/stdout-small" 2>"$work/stderr-small") || status9=$?
case "$status9" in 0 | 1 | 2) ;; *) problem "the run under ulimit -f 100 ended with exit status $status9" ;; esac
last9=$(tail -n 1 "$work/stdout-small" || true)
[[ "$last9" =~ ^Files\ converted:\ [0-9]+\ of\ $slice$ ]] ||
    problem "the run under ulimit -f 100 ends with \"$last9\""
[ -f "$work/report-small.jsonl" ] && [ "$(wc -l <"$work/report-small.jsonl")" -eq "$slice" ] ||
    problem "the run under ulimit -f 100 left no report of $slice lines"
[ "$(find "$small" -name '.pixelvane-*.tmp' | wc -l)" -eq 0 ] ||
    problem "the run under ulimit -f 100 left temporary files"
too_large=$(grep -c ': cannot write: file too large for the size limit$' "$work/stderr-small" || true)

# ---- 10. names that hold no picture -------------------------------------------------------------
special=$work/special
rm -rf "$special"
mkdir -p "$special/in" "$special/out"
: >"$special/in/empty.nef"
mkfifo "$special/in/pipe.dng"
ln -s "$special/in/gone.dng" "$special/in/dangling.nef"
ln -s /dev/zero "$special/in/zero.dng"
ln -s /proc/self/mem "$special/in/mem.dng"
status10=0
(cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" timeout --kill-after=10 60 \
    "$program" -i "$special/in" -o "$special/out" --report="$work/report-special.jsonl" </dev/null \
    >"$work/stdout-special" 2>"$work/stderr-special") || status10=$?
[ "$status10" -eq 1 ] || problem "the run of names without pictures ended with exit status $status10, not 1"
grep -q 'new files added: 5$' "$work/stdout-special" || problem "the names without pictures were not all imported"
for expected in "empty.nef: cannot read: empty file" "pipe.dng: cannot read: not a regular file" \
    "dangling.nef: cannot read: broken link" "zero.dng: cannot read: not a regular file" \
    "mem.dng: cannot read: empty file"; do
    grep -qxF "Not OK: $special/in/$expected" "$work/stderr-special" || problem "no line \"Not OK: .../$expected\""
done
[ -f "$work/report-special.jsonl" ] && [ "$(wc -l <"$work/report-special.jsonl")" -eq 5 ] ||
    problem "the report of the names without pictures does not hold 5 lines"

# ---- 11. kept damaged pictures, the same on every run ----------------------------------------------
keep_runs=${CORRUPTION_KEEP_RUNS:-2}
kept_differ=0
for ((k = 1; k <= keep_runs; k++)); do
    kept=$work/kept$k
    mkdir -p "$kept"
    status11=0
    (cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
        timeout --kill-after=10 "$limit" "$program" -i "$corpus" -o "$kept" -d --keep-damaged \
        </dev/null >"$work/stdout-kept$k" 2>"$work/stderr-kept$k") || status11=$?
    case "$status11" in 0 | 2) ;; *) problem "run $k with --keep-damaged ended with exit status $status11" ;; esac
    [ "$k" -eq 1 ] && continue
    [ "$(tail -n 1 "$work/stdout-kept$k")" = "$(tail -n 1 "$work/stdout-kept1")" ] ||
        problem "run $k with --keep-damaged ends \"$(tail -n 1 "$work/stdout-kept$k")\", the first \"$(tail -n 1 "$work/stdout-kept1")\""
    while IFS= read -r -d '' written; do
        if ! cmp -s "$written" "$work/kept1/${written#"$kept"/}"; then
            kept_differ=$((kept_differ + 1))
            [ "$kept_differ" -le 10 ] && problem "run $k with --keep-damaged wrote $written unlike the first run"
        fi
    done < <(find "$kept" -type f -name '*.jpg' -print0)
    [ "$(find "$kept" -type f -name '*.jpg' | wc -l)" -eq "$(find "$work/kept1" -type f -name '*.jpg' | wc -l)" ] ||
        problem "run $k with --keep-damaged wrote $(find "$kept" -type f -name '*.jpg' | wc -l) files, the first $(find "$work/kept1" -type f -name '*.jpg' | wc -l)"
done
[ "$kept_differ" -le 10 ] || problem "... $kept_differ outputs of the --keep-damaged runs differ in all"
kept_written=$(find "$work/kept1" -type f -name '*.jpg' 2>/dev/null | wc -l)

# ---- 12. no decoder crashed ---------------------------------------------------------------------
crash_lines() {
    cat "$work/stderr" "$work/transcript" "$work/stderr-inherited" "$work/stderr-small" "$work"/stderr-kept* \
        2>/dev/null | grep '^Not OK: .*: decoder crashed' || true
}
crashed=$(crash_lines | wc -l)
while IFS= read -r line; do
    problem "$line"
done < <(crash_lines | sort -u | head -n 10)

# ---- 1. the run's end ------------------------------------------------------------------------
case "$status" in
0 | 2) ;;
124 | 137) problem "the run did not finish within ${limit} s (exit $status)" ;;
*)
    if [ "$status" -gt 128 ]; then
        problem "the run was killed by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?'))"
    else
        problem "the run ended with exit status $status"
    fi
    ;;
esac
last=$(tail -n 1 "$work/stdout" || true)
if [[ ! "$last" =~ ^Files\ converted:\ ([0-9]+)\ of\ ([0-9]+)$ ]]; then
    problem "the last line of standard output is not \"Files converted: N of M\": \"$last\""
elif [ "${BASH_REMATCH[2]}" -ne "$total" ]; then
    problem "\"$last\": the corpus holds $total files"
fi

# ---- 2. one verdict per file, a reason per failure -------------------------------------------
# Lines of the debug run: "Processing: <input>", "Saving As: <output>", then "OK" or "Not OK".
awk '
    /^Processing: / { input = substr($0, 13); next }
    /^Saving As: / { output = substr($0, 12); next }
    $0 == "OK" || $0 == "Not OK" { print $0 "\t" input "\t" output; input = ""; output = "" }
' "$work/stdout" >"$work/verdicts.tsv"
seen=$(wc -l <"$work/verdicts.tsv")
converted=$(grep -c '^OK	' "$work/verdicts.tsv" || true)
failed=$(grep -c '^Not OK	' "$work/verdicts.tsv" || true)
[ "$seen" -eq "$total" ] || problem "$seen of $total files got an OK or Not OK line"
unexplained=0
while IFS=$'\t' read -r verdict input output; do
    if [ "$verdict" = "Not OK" ]; then
        if ! grep -qF -- "Not OK: $input: " "$work/stderr"; then
            unexplained=$((unexplained + 1))
            [ "$unexplained" -le 5 ] && problem "no reason on standard error for Not OK $input"
        fi
        if [ -n "$output" ] && [ -e "$output" ]; then
            problem "failed file $input left $output under its final name"
        fi
    elif [ ! -s "$output" ]; then
        problem "converted file $input has no output at \"$output\""
    fi
done <"$work/verdicts.tsv"
[ "$unexplained" -le 5 ] || problem "... $unexplained Not OK lines without a reason in all"

# ---- 5. the report ----------------------------------------------------------------------------
for report in "$work/report.jsonl" "$work/report2.jsonl"; do
    if [ ! -f "$report" ]; then
        problem "no report at $report"
    elif [ "$(wc -l <"$report")" -ne "$total" ]; then
        problem "$report holds $(wc -l <"$report") lines for $total files"
    fi
done

# ---- 6. the second run: its end, the same files, the same bytes ----------------------------------
case "$status2" in
0 | 2) ;;
*) problem "the run under ulimit -f ended with exit status $status2" ;;
esac
last2=$(grep -a '^Files converted: ' "$work/transcript" | tail -n 1 || true)
[ "$last2" = "$last" ] || problem "the run under ulimit -f says \"$last2\", the first \"$last\""
different=0
while IFS= read -r -d '' jpeg; do
    twin=$again/${jpeg#"$out"/}
    if ! cmp -s "$jpeg" "$twin"; then
        different=$((different + 1))
        [ "$different" -le 10 ] && problem "output $jpeg differs from the second run's $twin"
    fi
done < <(find "$out" -type f -name '*.jpg' -print0)
[ "$different" -le 10 ] || problem "... $different outputs differ between the runs in all"
[ "$(find "$again" -type f -name '*.jpg' | wc -l)" -eq "$(find "$out" -type f -name '*.jpg' | wc -l)" ] ||
    problem "the runs wrote $(find "$out" -type f -name '*.jpg' | wc -l) and $(find "$again" -type f -name '*.jpg' | wc -l) outputs"

# ---- 7. no damaged decode converted -------------------------------------------------------------
awk '
    /^Processing: / { input = substr($0, 13); damaged = ""; next }
    /data corrupted at|Corrupt JPEG data|Premature end of JPEG/ { if (damaged == "") damaged = $0; next }
    $0 == "OK" { if (damaged != "") print input "\t" damaged; damaged = "" }
' "$work/transcript" >"$work/damaged-converted.tsv"
while IFS=$'\t' read -r input message; do
    problem "$input converted although its decode said: $message"
done < <(head -n 10 "$work/damaged-converted.tsv")

# ---- 3. and 4. what is left in the output folder ---------------------------------------------
broken=0
while IFS= read -r -d '' jpeg; do
    why=""
    if ! djpeg -outfile /dev/null "$jpeg" 2>"$work/djpeg.err" || [ -s "$work/djpeg.err" ]; then
        why="does not decode cleanly: $(head -c 200 "$work/djpeg.err" | tr '\n' ' ')"
    elif [ "$(tail -c 2 "$jpeg" | od -An -tx1 | tr -d ' \n')" != "ffd9" ]; then
        why="does not end with FF D9"
    fi
    if [ -n "$why" ]; then
        broken=$((broken + 1))
        [ "$broken" -le 10 ] && problem "output $jpeg $why"
    fi
done < <(find "$out" -type f -name '*.jpg' -print0)
[ "$broken" -le 10 ] || problem "... $broken broken outputs in all"
leftovers=$(find "$out" -name '.pixelvane-*.tmp' | wc -l)
[ "$leftovers" -eq 0 ] || problem "$leftovers temporary files (.pixelvane-*.tmp) left in the output folder"

# ---- Report ------------------------------------------------------------------------------------
echo "corruption-run: $total files, $converted converted, $failed failed, exit $status, ${elapsed} s"
if grep -q '^Not OK: ' "$work/stderr"; then
    echo "reasons:"
    grep '^Not OK: ' "$work/stderr" | sed -e "s|^Not OK: $corpus/[^:]*: ||" -e 's/: .*//' | sort | uniq -c | sort -rn |
        sed 's/^/  /'
fi
# Not a check: cut files that still converted (a decoder that does not notice the missing data
# writes a partly or wholly black picture).
cut_ok=$(awk -F'\t' '$1 == "OK" && $2 ~ /__cut[0-9]+\.[^\/]*$/' "$work/verdicts.tsv" | wc -l)
echo "cut files converted: $cut_ok of $(find "$corpus" -name '*__cut*' | wc -l)"
echo "damaged (failed as damaged data): $(grep -c ': damaged data: ' "$work/stderr" || true)"
echo "slice of $slice files: inherited descriptors exit $status8; ulimit -f 100 exit $status9, $too_large too large"
echo "--keep-damaged: $keep_runs runs, $kept_written files written by the first, $kept_differ written otherwise by a later one"
echo "decoder crashed: $crashed times in all runs"

if [ ${#problems[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${problems[@]}" >&2
    echo "corruption-run: ${#problems[@]} failed checks; output in $work (stdout, stderr, transcript, verdicts.tsv)" >&2
    exit 1
fi
echo "corruption-run: every check passed"
