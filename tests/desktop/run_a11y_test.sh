#!/usr/bin/env bash
# Runs the accessibility end-to-end test under a virtual X display and a session bus of its own.
# Exits 77 (skipped) when the tools for that are not installed.
set -u
here=$(dirname "$0")
for tool in xvfb-run dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
# pyatspi comes from Debian's python3-pyatspi, for the system's own interpreter.
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2>/dev/null || { echo "SKIPPED: python3-pyatspi is not installed"; exit 77; }
# -noreset: the server must not restart when a passing client (the accessibility bus launcher)
# disconnects, or the program's own connection fails.
exec xvfb-run -a -s "-noreset -screen 0 1024x768x24" dbus-run-session -- "$python" "$here/desktop_a11y_test.py" "$@"
