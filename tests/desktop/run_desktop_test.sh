#!/usr/bin/env bash
# Runs a desktop test command on a private X server (Xvfb) inside a private D-Bus session.
# Exit code 77 (skipped) when the tools are missing.
set -euo pipefail

for tool in xvfb-run dbus-run-session gdbus xwininfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run_desktop_test: $tool is not installed" >&2
        exit 77
    fi
done

# What the X server prints, for a failing test to show.
MURNAVEL_XVFB_LOG=$(mktemp)
export MURNAVEL_XVFB_LOG
trap 'rm -f "$MURNAVEL_XVFB_LOG"' EXIT

# A random first display number keeps this server apart from others starting at once.
status=0
xvfb-run -a -n $((100 + RANDOM % 800)) -e "$MURNAVEL_XVFB_LOG" -s "-screen 0 1600x1000x24" \
    dbus-run-session -- "$@" || status=$?
exit "$status"
