#!/usr/bin/env bash
# The Standalone as a JACK user runs it: a private JACK server (dummy backend, 48 kHz), the
# Standalone set to JACK in its audio settings, its ports listed by jack_lsp, and a tone
# sent through them that must come back processed exactly as opx7-render processes it.
#   standalone-jack.sh STANDALONE ROUNDTRIP RENDERER
# Needs a display for the Standalone's window (the test run provides one with xvfb-run).
set -euo pipefail

standalone="$(readlink -f "${1:?Standalone}")"
roundtrip="$(readlink -f "${2:?opx7_jack_roundtrip}")"
renderer="$(readlink -f "${3:?opx7-render}")"

work="$(mktemp -d)"
server_pid="" standalone_pid=""
cleanup() {
    local status=$?
    for pid in "$standalone_pid" "$server_pid"; do
        if [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT

# A server of our own, so that a JACK server the user runs plays no part, and a home of our
# own for the Standalone's settings.
export JACK_DEFAULT_SERVER="opx7-test-$$"
export HOME="$work/home"
mkdir -p "$HOME/.config"

# 1024-sample periods: without real-time scheduling, 256-sample ones made a loaded two-core
# machine skip cycles in most takes.
jackd --no-realtime --no-mlock --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
server_pid=$!

wait_for() { # DESCRIPTION SECONDS COMMAND...
    local what="$1" seconds="$2"
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "FAILED: $what within ${seconds} s" >&2
    cat "$work"/*.log >&2 || true
    exit 1
}
wait_for "the JACK server starts" 20 jack_lsp system:playback_1

# The settings the Standalone's Options dialog writes when the user picks JACK, with the
# input unmuted (the framework mutes it at first, against feedback through a microphone).
cat > "$HOME/.config/OPX-7.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="1024"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF

"$standalone" > "$work/standalone.log" 2>&1 &
standalone_pid=$!
wait_for "the Standalone opens its JACK client" 30 bash -c 'jack_lsp | grep -qx "OPX-7:out_2"'

echo "jack_lsp:"
jack_lsp | sed 's/^/  /'
for port in OPX-7:in_1 OPX-7:in_2 OPX-7:out_1 OPX-7:out_2; do
    jack_lsp | grep -qx "$port" || { echo "FAILED: no port $port" >&2; exit 1; }
done

# A busy machine can make the server skip a cycle; the Standalone then heard a jump that
# sent.wav does not hold, so that take proves nothing and is sent again.
for attempt in 1 2 3 4 5; do
    status=0
    "$roundtrip" send OPX-7 4 "$work/sent.wav" "$work/received.wav" || status=$?
    [[ $status -eq 3 ]] || break
    echo "take $attempt had xruns; sending again"
done
if [[ $status -ne 0 ]]; then
    echo "FAILED: no clean round trip through the Standalone (last status $status)" >&2
    exit 1
fi
"$renderer" --quiet "$work/sent.wav" "$work/expected.wav" --bits 32f
"$roundtrip" compare "$work/received.wav" "$work/expected.wav"
echo "The Standalone processed the tone through JACK as opx7-render does."
