#!/usr/bin/env bash
# The Debian package as a user gets it: builds the program, packs it with "cpack -G DEB", installs
# the package system-wide with dpkg (apt-get fetches missing dependencies), checks "man pixelvane",
# the bash completion of the long options in an interactive shell, the installed program on a
# synthetic photo, and removes the package again (also when a check fails).
# Needs root (or sudo) and a configured build folder; refuses when pixelvane is installed already,
# so an existing install is never replaced or removed. Not part of the test suite.
# Usage: tools/check-deb.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || { echo "no configured build in $build (see README: Building by hand)"; exit 2; }

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if dpkg-query -W -f='${Status}' pixelvane 2>/dev/null | grep -q "ok installed"; then
    echo "pixelvane is installed already: remove it first (this check installs and removes it)"
    exit 2
fi
# The interactive shell loads completions through the bash-completion package, as on a desktop.
for tool in bash-completion man-db; do
    if ! dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q "ok installed"; then
        echo "== installing $tool for the check"
        "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$tool" >/dev/null
    fi
done

echo "== build and pack"
cmake --build "$build" --target pixelvane pixelvane-decoder make_test_dng >/dev/null
rm -f "$build"/pixelvane_*.deb
(cd "$build" && cpack -G DEB) | grep -E "^CPack: - package" || true
deb=$(ls "$build"/pixelvane_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends

scratch=$(mktemp -d)
installed=0
cleanup() {
    if [ $installed -eq 1 ]; then
        echo "== remove"
        "${sudo_cmd[@]}" dpkg -r pixelvane >/dev/null
        if [ -e /usr/bin/pixelvane ]; then echo "FAIL: /usr/bin/pixelvane still there"; fi
        dpkg-query -W -f='${Status}\n' pixelvane 2>/dev/null || echo "pixelvane: not installed"
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

echo "== install"
installed=1
if ! "${sudo_cmd[@]}" dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then
    echo "dpkg -i left dependencies open; apt-get -f install"
    "${sudo_cmd[@]}" apt-get -f install -y -qq >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
fi
dpkg-query -W -f='${Package} ${Version} ${Status}\n' pixelvane
dpkg -L pixelvane | grep -E '^/usr/(bin|share/(man|bash-completion|applications|doc/pixelvane/manual/index))' || true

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

[ $failed -eq 0 ] && echo "== package check: OK"
exit $failed
