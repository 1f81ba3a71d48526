#!/usr/bin/env bash
# Inside a desktop test's private D-Bus session and X server (run_desktop_test.sh): starts the
# accessibility bus and a window manager, runs the command, and stops both.
# Exit code 77 (skipped) when the tools are missing.
set -euo pipefail

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher="$candidate" && break
done
if [ -z "$launcher" ]; then
    echo "with_a11y_bus: at-spi-bus-launcher is not installed (at-spi2-core)" >&2
    exit 77
fi
if ! command -v openbox >/dev/null 2>&1; then
    echo "with_a11y_bus: openbox is not installed" >&2
    exit 77
fi

pids=()
log=$(mktemp)
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -f "$log"
}
trap cleanup EXIT

# Runs the check until it succeeds, for at most the given seconds.
wait_until() {
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || return 1
        sleep 0.05
    done
}
wm_ready() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK) == *"window id"* ]]; }

"$launcher" --launch-immediately &
pids+=($!)
# openbox gives up at once when the display does not take clients yet, or refuses one: it is
# started once the display answers, and again whenever it has ended before it is ready.
if ! wait_until 60 xwininfo -root; then
    echo "with_a11y_bus: the X server on $DISPLAY did not answer within 60 s" >&2
    [ -n "${MURNAVEL_XVFB_LOG:-}" ] && echo "the X server said:" >&2 && cat "$MURNAVEL_XVFB_LOG" >&2
    exit 1
fi
openbox_pid=""
openbox_up() {
    if [ -z "$openbox_pid" ] || ! kill -0 "$openbox_pid" 2>/dev/null; then
        openbox --sm-disable >>"$log" 2>&1 &
        openbox_pid=$!
        pids+=("$openbox_pid")
    fi
    wm_ready
}

# The accessibility bus answers once the launcher owns its name; a window mapped before the
# window manager runs is never given the focus.
if ! wait_until 60 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress; then
    echo "with_a11y_bus: the accessibility bus did not answer within 60 s" >&2
    exit 1
fi
if ! wait_until 60 openbox_up; then
    echo "with_a11y_bus: openbox did not start within 60 s on $DISPLAY:" >&2
    cat "$log" >&2
    [ -n "${MURNAVEL_XVFB_LOG:-}" ] && echo "the X server said:" >&2 && cat "$MURNAVEL_XVFB_LOG" >&2
    xwininfo -root >&2 || true
    exit 1
fi

export MURNAVEL_TEST_A11Y_BUS=1
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -s "$log" ]; then
    echo "with_a11y_bus: openbox said:" >&2
    cat "$log" >&2
fi
exit "$status"
