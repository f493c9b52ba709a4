#!/bin/bash
# The installed program: "cmake --install" into a scratch DESTDIR lays out the program, its decoder
# helper (in libexec/pixelvane/, where the installed program finds it), the manual, the
# compressed manual page and changelog, the copyright file, the bash completion, the desktop
# entry, the mime types it names, its icons and AppStream metainfo; the manual page
# renders without warnings (man and groff with all warnings on), the desktop entry passes
# desktop-file-validate, the completion offers the long options, the installed program converts
# a synthetic photo, and in a desktop build the shipped icon sets are installed and the installed
# program finds them and a set in the user's data folder. Exits 77 (skipped) when cmake is missing,
# or when every check that could run passed but a checking tool (man, groff,
# desktop-file-validate) was missing.
# Usage: install_test.sh BUILD_DIR MAKE_TEST_DNG
set -u
build=$1
make_dng=$2

command -v cmake >/dev/null || { echo "no cmake: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
missing=()
have() { command -v "$1" >/dev/null || { missing+=("$1"); return 1; }; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; echo "FAIL: cmake --install"; exit 1; }
root=$scratch/root/usr

[ -f "$root/libexec/pixelvane/pixelvane-encoders.so" ] || fail "the encoders module is not in libexec/pixelvane/"
[ -f "$root/libexec/pixelvane/pixelvane-drawing.so" ] || fail "the drawing module is not in libexec/pixelvane/"
for program in bin/pixelvane libexec/pixelvane/pixelvane-decoder; do
    [ -x "$root/$program" ] || fail "$program missing or not executable"
done
[ -e "$root/bin/pixelvane-decoder" ] && fail "the decoder helper is installed as a command in bin/"
# The console's package documents itself in doc/pixelvane-cli (with the cluster jobs), the
# window's in doc/pixelvane (with the user manual).
for file in share/man/man1/pixelvane.1.gz share/bash-completion/completions/pixelvane \
    share/doc/pixelvane/manual/index.html share/doc/pixelvane-cli/copyright share/doc/pixelvane-cli/changelog.gz \
    share/doc/pixelvane-cli/examples/pixelvane-job.yaml share/doc/pixelvane-cli/examples/kustomization.yaml \
    share/doc/pixelvane-cli/examples/pixelvane-array.sbatch; do
    [ -f "$root/$file" ] || fail "$file missing"
done
# The hot-folder user unit starts the installed program.
unit="$root/lib/systemd/user/pixelvane-watch@.service"
[ -f "$unit" ] || fail "lib/systemd/user/pixelvane-watch@.service missing"
grep -q "^ExecStart=/usr/bin/pixelvane --watch " "$unit" || fail "the unit does not start /usr/bin/pixelvane"
# Compressed as Debian wants: best compression, no name or time stamp inside.
for file in share/man/man1/pixelvane.1.gz share/doc/pixelvane-cli/changelog.gz; do
    [ "$(od -An -tu1 -j3 -N5 "$root/$file" | tr -s ' ')" = " 0 0 0 0 0" ] ||
        fail "$file holds a name or a time stamp"
done
if [ -f "$build/CMakeCache.txt" ] && grep -q '^PIXELVANE_DESKTOP:BOOL=ON' "$build/CMakeCache.txt"; then
    [ -f "$root/share/applications/pixelvane.desktop" ] || fail "desktop entry missing"
    for file in share/doc/pixelvane/copyright share/doc/pixelvane/changelog.gz; do
        [ -f "$root/$file" ] || fail "$file missing"
    done
    # Errors and warnings fail; hints (a better category) are shown and fail too, so the entry
    # stays clean as written.
    if have desktop-file-validate; then
        validation=$(desktop-file-validate "$root/share/applications/pixelvane.desktop" 2>&1) ||
            fail "desktop entry invalid: $validation"
        [ -z "$validation" ] || fail "desktop-file-validate says: $validation"
    fi
    # Every type the entry opens is defined: by shared-mime-info or by the types installed with it.
    types=$root/share/mime/packages/pixelvane.xml
    [ -f "$types" ] || fail "mime types missing"
    known=/usr/share/mime/packages/freedesktop.org.xml
    if [ -f "$known" ]; then
        for type in $(sed -n 's/^MimeType=//p' "$root/share/applications/pixelvane.desktop" | tr ';' ' '); do
            grep -q "type=\"$type\"" "$known" "$types" || fail "the desktop entry's $type is defined nowhere"
        done
    fi
    # The icon in every hicolor size, drawn at that size, and the AppStream metainfo.
    for size in 16 22 24 32 48 64 128 256; do
        png=$root/share/icons/hicolor/${size}x${size}/apps/pixelvane.png
        [ "$(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' ')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
            fail "icon ${size}x${size} missing or of another size"
    done
    metainfo=$root/share/metainfo/com.vorndale.pixelvane.metainfo.xml
    [ -f "$metainfo" ] || fail "AppStream metainfo missing"
    if have appstreamcli; then
        validation=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $validation"
    fi
fi

page=$scratch/pixelvane.1
gzip -dc "$root/share/man/man1/pixelvane.1.gz" >"$page" || fail "manual page does not decompress"
if have man; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page warnings: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q -- '--skip-existing' ||
        fail "man page does not render the options"
fi
# Every warning groff knows, on the terminal device man uses.
if have groff; then
    warnings=$(groff -ww -z -t -man -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warnings: $warnings"
fi

# The completion as bash runs it: the word under the cursor and what it offers.
completion=$(bash -c '
    source "$1"
    offer() { COMP_LINE=$1; COMP_POINT=${#1}; COMPREPLY=(); _pixelvane 2>/dev/null; echo "${COMPREPLY[*]}"; }
    offer "pixelvane --jpg-q"
    offer "pixelvane --jpg-save-as=prog"
    complete -p pixelvane' _ "$root/share/bash-completion/completions/pixelvane" 2>&1)
expected=$'--jpg-quality=\nPROGRESSIVE\ncomplete -F _pixelvane pixelvane'
[ "$completion" = "$expected" ] || fail "completion gave: $completion"

# The installed program on a photo, with its own runtime and config folders. It decodes in the
# installed helper: a stand-in that notes its start and runs the real one.
mkdir -p "$scratch/work/out" "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
helper=$root/libexec/pixelvane/pixelvane-decoder
mv "$helper" "$helper.real"
printf '#!/bin/sh\n: >"%s"\nexec "%s" "$@"\n' "$scratch/helper-started" "$helper.real" >"$helper"
chmod 755 "$helper"
"$make_dng" "$scratch/work/a.dng" >/dev/null || fail "cannot write the test photo"
(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
    "$root/bin/pixelvane" -q -i a.dng -o out --report=run.jsonl </dev/null) ||
    fail "installed program exit status $?"
[ -s "$scratch/work/out/a.jpg" ] || fail "installed program wrote no output"
grep -q '"status":"converted"' "$scratch/work/run.jsonl" 2>/dev/null || fail "no report of the converted file"
[ -e "$scratch/helper-started" ] || fail "the installed program did not start the helper in libexec/pixelvane/"
# A WebP: its encoder is the module installed beside the helper, loaded on the first such file.
(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
    "$root/bin/pixelvane" -q -i a.dng -o out -c webp </dev/null) || fail "installed program, WebP: exit status $?"
[ "$(head -c 4 "$scratch/work/out/a.webp" 2>/dev/null)" = RIFF ] || fail "installed program wrote no WebP"

# The icon sets: installed beside the data, found by the installed program through bin/../share,
# and a set the user adds to $XDG_DATA_HOME/pixelvane/gfx found too. The desktop start-up takes the
# set found last when the stored one is missing and stores its name; SIGTERM ends it as closing
# its window does, settings saved.
if [ -f "$build/CMakeCache.txt" ] && grep -q '^PIXELVANE_DESKTOP:BOOL=ON' "$build/CMakeCache.txt"; then
    for set in light dark; do
        [ -s "$root/share/pixelvane/gfx/$set.zip" ] || fail "icon set $set not installed"
    done
    desktop_theme() { # DATA_HOME -> the UI Theme the installed desktop stored
        local config=$scratch/config-$RANDOM
        mkdir -p "$config"
        XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$config XDG_DATA_HOME=$1 QT_QPA_PLATFORM=offscreen \
            "$root/bin/pixelvane" </dev/null >/dev/null 2>&1 &
        local pid=$!
        for i in $(seq 50); do
            [ -s "$config/Vorndale/pxvconv/config.ini" ] && break
            sleep 0.1
            # The settings are written at the end: give the window a moment, then end it.
            [ "$i" = 20 ] && kill -TERM $pid 2>/dev/null
        done
        wait $pid 2>/dev/null
        tr -d '\r' <"$config/Vorndale/pxvconv/config.ini" 2>/dev/null | sed -n 's/^UI Theme *= *//p'
    }
    theme=$(desktop_theme "$scratch/no-data")
    [ "$theme" = light ] || fail "installed program did not find its icon sets (UI Theme '$theme')"
    mkdir -p "$scratch/data/pixelvane/gfx"
    cp "$root/share/pixelvane/gfx/dark.zip" "$scratch/data/pixelvane/gfx/zz-mine.zip"
    theme=$(desktop_theme "$scratch/data")
    [ "$theme" = zz-mine ] || fail "installed program did not find the user's icon set (UI Theme '$theme')"
fi

[ $failed -eq 0 ] || exit 1
if [ ${#missing[@]} -gt 0 ]; then
    echo "checked what could be checked; missing: ${missing[*]} (tools/install-deps.sh installs them)"
    exit 77
fi
echo "install layout and installed program: OK"
