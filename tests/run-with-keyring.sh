#!/usr/bin/env bash
# Runs a test command inside a private D-Bus session with a fresh, unlocked gnome-keyring
# daemon, so credential-store tests touch neither the user's keyring nor the user's bus.
# Exit code 77 (skipped) when the tools are missing.
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run-with-keyring: $tool is not installed" >&2
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/home/.config"

dbus-run-session -- bash -c '
    set -euo pipefail
    # A new login keyring, unlocked with a throwaway password read from standard input.
    eval "$(printf "test-password" | gnome-keyring-daemon --unlock --components=secrets)"
    export MURNAVEL_TEST_KEYRING=1
    # The daemon leaves with the session bus when the command ends.
    exec "$@"
' run-with-keyring "$@"
