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

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/private-server.sh"

# A home of our own for the Standalone's settings.
export HOME="$work/home"
mkdir -p "$HOME/.config"
start_private_server opx7-test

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
stop_at_end $!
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
