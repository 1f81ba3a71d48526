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
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

"$launcher" --launch-immediately &
pids+=($!)
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)

# The accessibility bus answers once the launcher owns its name.
for _ in $(seq 100); do
    if gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress >/dev/null 2>&1; then
        break
    fi
    sleep 0.05
done

export MURNAVEL_TEST_A11Y_BUS=1
"$@"
