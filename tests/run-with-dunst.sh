#!/usr/bin/env bash
# Runs a test binary against a real desktop notification server: a private D-Bus session
# (no service activation) on a virtual X display, with dunst answering the notification
# calls and dbus-monitor writing every Notify call to the file named by
# MURNAVEL_DBUS_MONITOR_LOG. Then runs it once more on a bus with no server at all
# (MURNAVEL_NO_NOTIFICATION_SERVER=1). Exit code 77 (skipped) when the tools are missing.
set -euo pipefail

for tool in dbus-run-session dbus-daemon dbus-monitor dunst xvfb-run; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run-with-dunst: $tool is not installed" >&2
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/run"

# A session bus that starts nothing by itself: dunst runs only when started below.
cat > "$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export MURNAVEL_DBUS_MONITOR_LOG="$scratch/monitor.log"
xvfb-run -a dbus-run-session --config-file="$scratch/session.conf" -- bash -c '
    set -euo pipefail
    dbus-monitor --session "type=method_call,interface=org.freedesktop.Notifications,member=Notify" \
        > "$MURNAVEL_DBUS_MONITOR_LOG" 2>/dev/null &
    monitor=$!
    dunst > "$HOME/dunst.log" 2>&1 &
    dunst=$!
    # Wait until dunst owns its name on the bus.
    for _ in $(seq 1 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications \
            2>/dev/null | grep -q "boolean true"; then
            break
        fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$dunst" "$monitor" 2>/dev/null || true
    exit "$status"
' run-with-dunst "$@"

unset MURNAVEL_DBUS_MONITOR_LOG
MURNAVEL_NO_NOTIFICATION_SERVER=1 dbus-run-session --config-file="$scratch/session.conf" -- "$@"
