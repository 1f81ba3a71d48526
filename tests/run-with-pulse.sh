#!/usr/bin/env bash
# Runs a test command against a private sound server: a PulseAudio daemon in its own runtime
# folder with null sinks for the speakers and a virtual microphone fed through a null sink, so
# capture tests touch neither the machine's sound server nor each other's.
#   sinks:   speakers (Speakers, 44.1 kHz s16 stereo, the default), headphones (Headphones,
#            48 kHz), mic_feed (Mic_Feed: what the microphones hear; play into it)
#   sources: virtual_mic (Virtual_Microphone, 48 kHz float32 mono, the default) and mic_s32
#            (S32_Microphone, 16 kHz s32), both hearing mic_feed, into which silence plays all
#            along (client "room-tone")
# Exit code 77 (skipped) when the daemon or its tools are missing.
set -euo pipefail

for tool in pulseaudio pactl pacat paplay; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run-with-pulse: $tool is not installed" >&2
        exit 77
    fi
done

scratch=$(mktemp -d)
daemon_pid=
feed_pid=
cleanup() {
    if [ -n "$feed_pid" ]; then
        kill "$feed_pid" 2>/dev/null || true
        wait "$feed_pid" 2>/dev/null || true
    fi
    if [ -n "$daemon_pid" ]; then
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/run/pulse" "$scratch/state"
chmod 700 "$scratch/run" "$scratch/run/pulse"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/home/.config"
export PULSE_RUNTIME_PATH="$scratch/run/pulse" PULSE_STATE_PATH="$scratch/state"
socket="$scratch/run/pulse/native"

# Clients never start a daemon of their own.
printf 'autospawn = no\n' >"$scratch/client.conf"
export PULSE_CLIENTCONFIG="$scratch/client.conf"

cat >"$scratch/server.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=44100 format=s16le channels=2 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=headphones rate=48000 format=s16le channels=2 sink_properties=device.description=Headphones
load-module module-null-sink sink_name=mic_feed rate=48000 format=float32le channels=1 sink_properties=device.description=Mic_Feed
load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor rate=48000 format=float32le channels=1 source_properties=device.description=Virtual_Microphone
load-module module-remap-source source_name=mic_s32 master=mic_feed.monitor rate=16000 format=s32le channels=1 source_properties=device.description=S32_Microphone
set-default-sink speakers
set-default-source virtual_mic
PA

pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    --log-target=file:"$scratch/daemon.log" -F "$scratch/server.pa" </dev/null >/dev/null 2>&1 &
daemon_pid=$!
export PULSE_SERVER="unix:$socket"

for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then break; fi
    if ! kill -0 "$daemon_pid" 2>/dev/null; then
        echo "run-with-pulse: the daemon did not start:" >&2
        cat "$scratch/daemon.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
pactl info >/dev/null

# An idle null sink hands its monitor nothing, where a real microphone delivers continuously:
# keep digital silence playing into the microphones' feed.
pacat --playback --device=mic_feed --format=float32le --rate=48000 --channels=1 \
    --client-name=room-tone --stream-name=room-tone /dev/zero </dev/null >/dev/null 2>&1 &
feed_pid=$!
export MURNAVEL_TEST_PULSE=1

set +e
"$@"
status=$?
set -e
exit "$status"
