#!/usr/bin/env bash
# The Debian packages as a packager and a user get them: builds them twice with
# tools/build-deb.sh --twice (the hardening flags of dpkg-buildflags, then "cpack -G DEB"; the
# two builds must give byte-identical packages), runs lintian --pedantic on pixelvane-cli and
# pixelvane (any error or warning fails, and so do the hardening tags lintian only shows as
# information), checks that nothing pixelvane-cli needs, however indirectly, is Qt, validates the
# AppStream metainfo and the desktop entry, installs pixelvane-cli alone system-wide with dpkg
# (apt-get fetches missing dependencies), checks "man pixelvane", the bash completion of the long
# options in an interactive shell, the installed program on a synthetic photo (decoded in the
# helper in /usr/libexec/pixelvane/), that it says the window is not installed, then installs
# pixelvane beside it and has the same command draw the window's screenshots, and removes both
# packages again (also when a check fails).
# Needs root (or sudo); installs what it needs (lintian, appstream, bash-completion, man-db) with
# apt-get, and the build's own dependencies with tools/install-deps.sh, so it runs on a fresh
# Debian 12 machine. Refuses when pixelvane is installed already, so an existing install is never
# replaced or removed. Not part of the test suite.
# Usage: tools/check-deb.sh [BUILD_DIR]      (default build/deb; made by tools/build-deb.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
for package in pixelvane pixelvane-cli; do
    if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "ok installed"; then
        echo "$package is installed already: remove it first (this check installs and removes it)"
        exit 2
    fi
done
bash tools/install-deps.sh
# The interactive shell loads completions through the bash-completion package, as on a desktop.
for tool in lintian appstream bash-completion man-db desktop-file-utils; do
    if ! dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q "ok installed"; then
        echo "== installing $tool for the check"
        "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$tool" >/dev/null
    fi
done

echo "== build and pack, twice"
mkdir -p "$build"
log=$(mktemp /tmp/pixelvane-build-deb-XXXXXX.log)
bash tools/build-deb.sh --twice "$build" >"$log" 2>&1 || { tail -n 30 "$log"; echo "FAIL: tools/build-deb.sh --twice (log: $log)"; exit 1; }
sed -n '/^reproducible:/,$p' "$log"
cli=$(ls "$build"/pixelvane-cli_*.deb)
deb=$(ls "$build"/pixelvane_*.deb)
ls "$build"/pixelvane-cli-dbgsym_*.ddeb "$build"/pixelvane-dbgsym_*.ddeb
for package in "$cli" "$deb"; do
    dpkg-deb --field "$package" Package Version Architecture Depends
done
cmake --build "$build" --target make_test_dng >/dev/null

scratch=$(mktemp -d)
installed=0
cleanup() {
    if [ $installed -eq 1 ]; then
        echo "== remove"
        "${sudo_cmd[@]}" dpkg -r pixelvane pixelvane-cli >/dev/null 2>&1 || true
        if [ -e /usr/bin/pixelvane ]; then echo "FAIL: /usr/bin/pixelvane still there"; fi
        dpkg-query -W -f='${Package}: ${Status}\n' pixelvane pixelvane-cli 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

echo "== lintian --pedantic"
# Information and pedantic tags are shown too; of them, missing hardening fails.
lintian --info --display-info --pedantic --fail-on error,warning "$cli" "$deb" >"$scratch/lintian.log" 2>&1 ||
    fail "lintian reports errors or warnings"
sed -n '/^[EWI]: /p' "$scratch/lintian.log"
grep -E '^[EWI]: .*hardening-no-' "$scratch/lintian.log" >/dev/null && fail "hardening flags missing"
grep -q '^[EWI]: ' "$scratch/lintian.log" || echo "lintian: no tags"

# lintian sees fortified calls only where the compiler could insert them: check the flags
# themselves in every compile and link command of the package build.
python3 - "$build" <<'PY' || fail "hardening flags missing from the package build"
import json, re, sys
build = sys.argv[1]
wanted = ["-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Werror=format-security"]
commands = json.load(open(f"{build}/compile_commands.json"))
missing = [(c["file"], f) for c in commands for f in wanted if f not in c["command"]]
for file, flag in missing[:10]:
    print(f"  {file}: no {flag}")
cache = open(f"{build}/CMakeCache.txt").read()
linker = re.search(r"^CMAKE_EXE_LINKER_FLAGS:STRING=(.*)$", cache, re.M).group(1)
for flag in ["-z,relro", "-z,now"]:
    if flag not in linker:
        print(f"  link: no {flag}")
        missing.append(("link", flag))
print(f"hardening flags in all {len(commands)} compile commands and the link: {'no' if missing else 'yes'}")
sys.exit(1 if missing else 0)
PY

echo "== pixelvane-cli needs no Qt"
# Every package the console's dependencies pull in, however indirectly (without recommends).
depends=$(dpkg-deb --field "$cli" Depends | sed -E 's/\([^)]*\)//g; s/\|[^,]*//g; s/,/ /g')
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $depends 2>/dev/null | grep -E '^[a-z0-9]' | sort -u)
echo "pixelvane-cli pulls in $(wc -l <<<"$closure") packages"
if grep -E '^(libqt|qt6|qt5|libllvm|libgl1|libglx|libegl|libgbm|mesa)' <<<"$closure"; then
    fail "pixelvane-cli pulls in Qt, Mesa or LLVM"
fi
if dpkg-deb -c "$cli" | grep -E 'pixelvane-desktop|/applications/|/metainfo/|/icons/'; then
    fail "pixelvane-cli holds parts of the window"
fi

echo "== AppStream metainfo and desktop entry"
mkdir -p "$scratch/unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
appstreamcli validate --no-net --pedantic "$scratch"/unpacked/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
desktop-file-validate "$scratch"/unpacked/usr/share/applications/pixelvane.desktop || fail "desktop-file-validate"

echo "== install pixelvane-cli alone"
installed=1
if ! "${sudo_cmd[@]}" dpkg -i "$cli" >"$scratch/dpkg.log" 2>&1; then
    echo "dpkg -i left dependencies open; apt-get -f install"
    "${sudo_cmd[@]}" apt-get -f install -y -qq >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
fi
dpkg-query -W -f='${Package} ${Version} ${Status}\n' pixelvane-cli
dpkg -L pixelvane-cli | grep -E '^/usr/(bin/|libexec/pixelvane/|share/(man/|bash-completion/|doc/pixelvane-cli/))' || true

echo "== man pixelvane"
man -w pixelvane
page=$(MANWIDTH=80 man pixelvane 2>"$scratch/man.err" | col -b)
[ -s "$scratch/man.err" ] && fail "man printed: $(cat "$scratch/man.err")"
grep -E "^NAME|^ +pixelvane - " <<<"$page" | head -2
grep -q -- "--jpg-quality" <<<"$page" || fail "man pixelvane does not show the options"

echo "== completion: pixelvane --jpg-ch<TAB>, and the words of --jpg-save-as="
# An interactive shell with bash-completion, which finds the installed completion by the command's
# name the first time it is asked for.
offered=$(bash -ic '
    source /usr/share/bash-completion/bash_completion
    __load_completion pixelvane 2>/dev/null || _completion_loader pixelvane
    complete -p pixelvane
    function=$(complete -p pixelvane | sed -E "s/.*-F ([^ ]+).*/\1/")
    for line in "pixelvane --jpg-ch" "pixelvane --jpg-save-as="; do
        COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
        read -ra COMP_WORDS <<<"$line"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        "$function" pixelvane "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        echo "$line -> ${COMPREPLY[*]}"
    done' 2>/dev/null)
echo "$offered"
grep -qx "pixelvane --jpg-ch -> --jpg-chroma=" <<<"$offered" || fail "completion of --jpg-ch"
grep -q "^pixelvane --jpg-save-as= -> .*PROGRESSIVE" <<<"$offered" || fail "completion of the words"

echo "== the installed program on a synthetic photo"
mkdir -p "$scratch/work/out" "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
"$build/tools/make_test_dng" "$scratch/work/photo.dng" >/dev/null
command -v pixelvane
[ -x /usr/libexec/pixelvane/pixelvane-decoder ] || fail "no decoder helper in /usr/libexec/pixelvane/"
status=0
(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
    pixelvane -i photo.dng -o out </dev/null) || status=$?
echo "exit status $status"
[ $status -eq 0 ] || fail "installed program exit status $status"
if [ -s "$scratch/work/out/photo.jpg" ]; then
    echo "wrote out/photo.jpg, $(stat -c %s "$scratch/work/out/photo.jpg") bytes"
else
    fail "no output written"
fi

echo "== without the window"
mkdir -p "$scratch/shots"
status=0
said=$(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config pixelvane 2>&1 </dev/null) ||
    status=$?
echo "$said (exit status $status)"
[[ $status -eq 1 && $said == *"the window is not installed"* ]] || fail "pixelvane-cli alone does not say that the window is missing"

echo "== install pixelvane beside it: the same command opens the window"
if ! "${sudo_cmd[@]}" dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then
    "${sudo_cmd[@]}" apt-get -f install -y -qq >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
fi
dpkg-query -W -f='${Package} ${Version} ${Status}\n' pixelvane
status=0
(cd "$scratch/work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
    pixelvane -T "$scratch/shots" </dev/null) || status=$?
[[ $status -eq 0 && -s $scratch/shots/pxvconv1.jpg ]] || fail "pixelvane -T drew no window (exit status $status)"
[ -s "$scratch/shots/pxvconv1.jpg" ] && echo "the window drew shots/pxvconv1.jpg"

[ $failed -eq 0 ] && echo "== package check: OK"
exit $failed
