#!/usr/bin/env bash
# The hot-folder unit template as systemd reads it: an instance of the build tree's copy (which
# starts the program just built) passes `systemd-analyze verify`, in user and system mode. Skipped
# (77) where systemd-analyze is missing.
set -euo pipefail
build=${1:?usage: watch_unit_test.sh BUILD_FOLDER}
command -v systemd-analyze > /dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1" "$work/runtime"
chmod 700 "$work/runtime"
# Documentation=man:pixelvane(1) is looked up: the page as the package installs it.
cp "$(dirname "$0")/../../src/app/pixelvane.1" "$work/man/man1/"
cp "$build/src/app/pixelvane-watch@.service" "$work/pixelvane-watch@studio.service"
cd "$work"
MANPATH="$work/man" XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user ./pixelvane-watch@studio.service
MANPATH="$work/man" systemd-analyze verify ./pixelvane-watch@studio.service
echo "unit: verified"
